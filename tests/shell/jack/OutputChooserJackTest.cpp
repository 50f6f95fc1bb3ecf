// The up-next strip's output chooser on the run's JACK dummy server (the
// jackd fixture starts it): confirming the output that already plays, by its
// Confirm button, keeps the playing stream, so its ports keep their names
// and the connections the DJ made to them by hand.

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/devices/JackPortRouting.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "platform/UserDefaults.h"
#include "shell/library/TWQueueAudioOutputVC.h"
#include "support/WaitUntil.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tw::test {
namespace {


class OutputChooserJackTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard({}); }
    void TearDown() override {
        if (DJAudioEngine::isEngineStarted()) {
            EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        UserDefaults::resetStandard({});
    }
};

QPushButton* buttonTitled(QWidget* view, const QString& title) {
    for (QPushButton* button : view->findChildren<QPushButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

TEST_F(OutputChooserJackTest, ConfirmingTheOutputThatPlaysKeepsItsPortsAndConnections) {
    DJAudioEngine::startEngine();
    DJPlaybackMgr& mgr = *DJPlaybackMgr::Instance();
    const std::vector<std::string> ports = mgr.PrimaryPortNames();
    ASSERT_EQ(ports.size(), 2u) << "is the jackd fixture running?";
    const OutputRouting byHand = {{"system:playback_2"}, {"system:playback_1"}};
    ASSERT_TRUE(JackPortRouting::Connect(ports, byHand));

    TWQueueAudioOutputVC chooser;
    int closes = 0;
    chooser.setParent([&closes] { ++closes; });
    QPushButton* confirm = buttonTitled(chooser.view(), QStringLiteral("Confirm"));
    ASSERT_NE(confirm, nullptr);
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        chooser.setupForOpening();
        EXPECT_EQ(chooser.primaryDevicePopup()->currentText(), QStringLiteral("system"));
        const std::uint64_t blocks = mgr.PrimaryCallbackCount();
        confirm->click();
        EXPECT_EQ(closes, press);
        EXPECT_EQ(mgr.PrimaryPortNames(), ports) << "the playing stream was opened again";
        EXPECT_EQ(JackPortRouting::Connections(ports), byHand);
        EXPECT_TRUE(waitUntil([&] { return mgr.PrimaryCallbackCount() > blocks + 10; }));
    }
    EXPECT_EQ(DJAudioEngine::outputStatus().state, OutputState::Sounding);
}

} // namespace
} // namespace tw::test

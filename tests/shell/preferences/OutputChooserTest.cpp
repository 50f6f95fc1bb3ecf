// The up-next strip's output chooser: the recent-device rule on Confirm with
// an engine restart, a monitor choice kept after Cancel, no "AirPlay".

#include "shell/ShellTestSupport.h"

#include "platform/UserDefaults.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/library/TWQueueAudioOutputVC.h"

#include <QComboBox>

namespace tw::test {
namespace {

std::vector<std::string> stored(const char* key) {
    std::vector<std::string> names;
    for (const Value& v : UserDefaults::standard().arrayForKey(key)) {
        names.push_back(v.asString());
    }
    return names;
}

class OutputChooserTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        chooser_.setParent([this] { ++closes_; });
        chooser_.setRestartEngineForTesting([this] { ++restarts_; });
    }
    TWQueueAudioOutputVC chooser_;
    int closes_ = 0;
    int restarts_ = 0;
};

TEST_F(OutputChooserTest, OpeningShowsTheNewestKnownPrimaryAndConfirmRestarts) {
    // The test engine has the devices "Speakers" and "Phones".
    UserDefaults::standard().set(pref_recentSelectedPrimaryOut, Value(Value::Array{Value("Gone"), Value("Phones")}));
    chooser_.setupForOpening();
    EXPECT_EQ(chooser_.deviceList(), (std::vector<std::string>{"Speakers", "Phones"}));
    EXPECT_EQ(chooser_.primaryDevicePopup()->currentText(), QStringLiteral("Phones"));
    chooser_.primaryDevicePopup()->setCurrentIndex(0);
    chooser_.confirmPressed();
    EXPECT_EQ(stored(pref_recentSelectedPrimaryOut), (std::vector<std::string>{"Speakers", "Gone", "Phones"}));
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(restarts_, 1);
    // Confirm with the primary unchanged still moves it to the front and restarts.
    chooser_.setupForOpening();
    chooser_.confirmPressed();
    EXPECT_EQ(stored(pref_recentSelectedPrimaryOut).front(), "Speakers");
    EXPECT_EQ(restarts_, 2);
}

TEST_F(OutputChooserTest, AMonitorChoiceStaysAfterCancelWithoutARestart) {
    chooser_.setupForOpening();
    EXPECT_EQ(chooser_.monitorDevicePopup()->currentText(), QStringLiteral("Phones"));
    chooser_.monitorDevicePopup()->setCurrentIndex(0);
    chooser_.monitorAudioOutputSelected();
    chooser_.cancelPressed();
    EXPECT_EQ(stored(pref_recentSelectedMonitorOut), (std::vector<std::string>{"Speakers"}));
    EXPECT_EQ(restarts_, 0);
    EXPECT_EQ(closes_, 1);
}

} // namespace
} // namespace tw::test

// The up-next strip's output chooser: the recent-device rule on Confirm with
// an engine restart, a monitor choice kept after Cancel, no "AirPlay".

#include "shell/ShellTestSupport.h"

#include "engine/util/DJPrefs.h"

#include "model/UserDialogs.h"
#include "platform/UserDefaults.h"
#include "shell/preferences/PreferencesController.h"
#include "shell/library/TWQueueAudioOutputVC.h"

#include <QComboBox>

namespace tw::test {
namespace {

// Reads a stored device list as plain strings in its stored order, which for the recent-device
// keys is newest first.
std::vector<std::string> stored(const char* key) {
    std::vector<std::string> names;
    for (const Value& v : UserDefaults::standard().arrayForKey(key)) {
        names.push_back(v.asString());
    }
    return names;
}

// Fixture that replaces the chooser's close callback and engine restart with counters, so a test
// can tell how often each ran without reopening real outputs.
class OutputChooserTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        chooser_.setParent([this] { ++closes_; });
        // Reports Reopened, a result for which Confirm raises no alert. A test that needs another
        // result installs its own function over this one.
        chooser_.setRestartEngineForTesting([this] {
            ++restarts_;
            return OutputRestartResult::Reopened;
        });
    }
    TWQueueAudioOutputVC chooser_;
    int closes_ = 0;
    int restarts_ = 0;
};

TEST_F(OutputChooserTest, OpeningShowsTheNewestKnownPrimaryAndConfirmRestarts) {
    // The test engine has the devices "Speakers" and "Phones".
    UserDefaults::standard().set(pref_recentSelectedPrimaryOut.name, Value(Value::Array{Value("Gone"), Value("Phones")}));
    // "Gone" is the newest stored name but no such device exists, so the popup falls through to
    // the next one, "Phones".
    chooser_.setupForOpening();
    EXPECT_EQ(chooser_.deviceList(), (std::vector<std::string>{"Speakers", "Phones"}));
    EXPECT_EQ(chooser_.primaryDevicePopup()->currentText(), QStringLiteral("Phones"));
    chooser_.primaryDevicePopup()->setCurrentIndex(0);
    chooser_.confirmPressed();
    // The chosen device goes to the front and the others keep their order. "Gone" stays in the
    // list although it is not plugged in.
    EXPECT_EQ(stored(pref_recentSelectedPrimaryOut.name), (std::vector<std::string>{"Speakers", "Gone", "Phones"}));
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(restarts_, 1);
    // Confirm with the primary unchanged still moves it to the front and restarts.
    chooser_.setupForOpening();
    chooser_.confirmPressed();
    EXPECT_EQ(stored(pref_recentSelectedPrimaryOut.name).front(), "Speakers");
    EXPECT_EQ(restarts_, 2);
}

TEST_F(OutputChooserTest, AMonitorChoiceStaysAfterCancelWithoutARestart) {
    chooser_.setupForOpening();
    EXPECT_EQ(chooser_.monitorDevicePopup()->currentText(), QStringLiteral("Phones"));
    chooser_.monitorDevicePopup()->setCurrentIndex(0);
    // setCurrentIndex does not emit QComboBox's activated signal, which is kept for choices by the
    // user, so the handler is called directly.
    chooser_.monitorAudioOutputSelected();
    chooser_.cancelPressed();
    // The monitor is stored at the moment of choosing, unlike the primary, which waits for
    // Confirm. Cancel therefore has nothing to undo and just closes.
    EXPECT_EQ(stored(pref_recentSelectedMonitorOut.name), (std::vector<std::string>{"Speakers"}));
    EXPECT_EQ(restarts_, 0);
    EXPECT_EQ(closes_, 1);
}

// Keeps a copy of each alert instead of showing it. Both file panels answer with no path, as if
// the user had cancelled.
class AlertRecorder : public UserDialogs {
public:
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions&) override { return {}; }
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions&) override { return {}; }
    void runAlert(const AlertOptions& options) override { alerts.push_back(options); }
    std::vector<AlertOptions> alerts;
};

TEST_F(OutputChooserTest, ConfirmTellsTheUserWhenTheOldOutputCouldNotBeClosed) {
    struct Case {
        OutputRestartResult result;
        bool alerted;
    };
    const Case cases[] = {
        {OutputRestartResult::Unchanged, false},
        {OutputRestartResult::Reopened, false},
        {OutputRestartResult::OldOutputLeftOpen, true},
        {OutputRestartResult::OldOutputStillClosing, true},
    };
    for (const Case& c : cases) {
        // A new recorder for each case starts with no alerts, so the count below belongs to this
        // Confirm alone.
        auto dialogs = std::make_shared<AlertRecorder>();
        UserDialogs::install(dialogs);
        // The reference points into the cases array, which outlives the loop, and the next pass
        // installs a new function before Confirm runs again.
        chooser_.setRestartEngineForTesting([&c] { return c.result; });
        chooser_.setupForOpening();
        chooser_.confirmPressed();
        // An assertion rather than an expectation, because the lines below read the first alert
        // and need it to exist.
        ASSERT_EQ(dialogs->alerts.size(), c.alerted ? 1u : 0u) << int(c.result);
        if (c.alerted) {
            EXPECT_EQ(dialogs->alerts[0].messageText, "The previous audio output could not be closed.");
            EXPECT_FALSE(dialogs->alerts[0].informativeText.empty());
        }
        UserDialogs::install(nullptr);
    }
}

} // namespace
} // namespace tw::test

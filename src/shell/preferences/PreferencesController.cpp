/*
 * Builds the preferences window, fills it from the stored settings and stores what the user
 * changes as it happens. Most controls are tied to a setting by a Binding: loadSavedPreferences
 * walks the bindings to show stored values, and commit carries a change back through read, write,
 * follow and changedByUser. Device popups, the Auto DJ mode and the folder choices have handlers
 * of their own. Changes that need the audio outputs reopened only set restartEngineOnClose_, which
 * the window's close step acts on. One shared controller holds the state, and window() must have
 * built the controls before the methods that use them run.
 */
#include "shell/preferences/PreferencesController.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYWindowCloseKeys.h"
#include "engine/api/DJAudioEngine.h"
#include "model/TWPlaylistAndQueueManagerVC.h"
#include "model/TrackInfoCache.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/SettingsPolicy.h"
#include "platform/UserDefaults.h"
#include "controllers/MIDIManager.h"
#include "shell/preferences/MIDIDeviceTableCell.h"
#include "shell/preferences/OutputDevicePopups.h"
#include "shell/preferences/PreferencesFormulas.h"
#include "shell/preferences/SettingsWriter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tw {
namespace {

using namespace PreferencesFormulas;

constexpr int kSliderSteps = 1000; // sliders over 0–1 run over 0–1000
constexpr const char* kQuickFadeSummary = "The previous track will fade quickly to the next.";
constexpr const char* kSpeedSetSummary =
    "The next track will start some time before the end of the current, and its speed will be set so that both "
    "tracks' beats match. It will fade in, both will play for a time (\"wait\"), then the previous will fade out.";
constexpr const char* kSmoothCapSummary =
    "A smooth adjustment to keep audio below the cap (requires more CPU, sounds best).";
constexpr const char* kSuddenCapSummary =
    "A sudden cap (sounds staticy if audio is too loud, but uses much less CPU)";
// These become the object names of the tab pages and are what selectTab compares with. They are
// not the visible titles: the last page is "extra" here and "Extras" on its tab.
const char* const kTabIdentifiers[] = {"General", "Audio Out", "Auto DJ", "DJ Consoles", "Paths", "extra"};
const char* const kTimeFieldNames[] = {"Fade in", "Overlap", "Fade out", "Wait"};

// Holds null until controller() is first called and again after releaseController(), so the static
// functions test it before use.
std::unique_ptr<PreferencesController>& instance() {
    static std::unique_ptr<PreferencesController> shared;
    return shared;
}

UserDefaults& defaults() {
    return UserDefaults::standard();
}

// A failure is only logged; the changed values stay in the store for this run.
void save() {
    if (std::string error; !defaults().save(&error)) {
        QYLogLevel(kQYLogLevelWarning, "Could not save the settings: %s", error.c_str());
    }
}

// For the sliders: stored now, written by the settings writer within a second.
void setSoon(const Settings::Key& key, Value value) {
    key.write(defaults(), std::move(value), false);
    SettingsWriter::shared().noteChange();
}

// Read by the window's close step, so that closing the window during shutdown does not reopen the
// audio outputs. releaseController clears it again.
bool g_applicationIsQuitting = false;

using OutputDevicePopups::currentTitle;

std::vector<std::string> stringList(const Settings::StringListSetting& key) {
    return OutputDevicePopups::recentList(key);
}

// Button ids are the row numbers in title order, starting at 0. The bindings translate between
// these ids and stored values, so reordering the titles changes what a click stores.
QButtonGroup* radioRows(QWidget* parent, QVBoxLayout* layout, std::initializer_list<const char*> titles) {
    auto* group = new QButtonGroup(parent);
    int row = 0;
    for (const char* title : titles) {
        auto* button = new QRadioButton(QString::fromUtf8(title));
        group->addButton(button, row++);
        layout->addWidget(button);
    }
    return group;
}

// A row without a button leaves the selection alone. Checking a button from code does not send
// idClicked, so showing a value this way does not store it again.
void selectRow(QButtonGroup* group, int row) {
    if (QAbstractButton* button = group->button(row)) {
        button->setChecked(true);
    }
}

// The position of a 0–1 slider showing `fraction`.
int sliderPosition(double fraction) {
    // Rounds to the nearest step: 0.2506 gives 250.6 and so 251, where a plain cast would cut it
    // to 250.
    return int(std::lround(fraction * kSliderSteps));
}

// A stored setting read as its table type (an unset setting reads as false,
// 0 or empty).
Value storedValue(const Settings::Key& key) {
    return key.read(defaults());
}

// For display only: it fills the path field when no library is stored and is not written to the
// settings.
std::string defaultLibraryPath() {
    return (Paths::musicDir() / "iTunes" / "iTunes Music Library.xml").string();
}

} // namespace

// Creates the controller on first use but not its window, which waits for window().
PreferencesController& PreferencesController::controller() {
    if (!instance()) {
        instance().reset(new PreferencesController);
    }
    return *instance();
}

// Goes through instance() and not controller(), so asking to close does not create a controller.
void PreferencesController::closeIfOpen() {
    if (instance() && instance()->window_) {
        instance()->close();
    }
}

void PreferencesController::closeWithMainWindow() {
    if (instance() && instance()->window_) {
        // The application ends with its main window: the outputs stay closed.
        instance()->suppressRestart_ = true;
        // The close event is handled inside this call, so the close step sees suppressRestart_
        // set. The flag is dropped right after, and a window opened later can restart the engine
        // as usual.
        instance()->window_->close();
        instance()->suppressRestart_ = false;
    }
}

void PreferencesController::applicationWillTerminate() {
    g_applicationIsQuitting = true;
}

void PreferencesController::setApplicationIsQuittingForTesting(bool quitting) {
    g_applicationIsQuitting = quitting;
}

void PreferencesController::releaseController() {
    if (instance() && instance()->window_) {
        // The window goes before the controller, because its timer and controls call back into the
        // controller through captured pointers.
        delete instance()->window_.data();
    }
    instance().reset();
    g_applicationIsQuitting = false;
}

PreferencesController::PreferencesController() = default;

// Works without the window. The standards are applied before the cap and smoothing are read, so
// the engine gets the values that hold after that step.
void PreferencesController::ensureStandards() {
    UserDefaults& store = defaults();
    SettingsPolicy(store).applyLaunchStandards();
    save();
    // The engine started with its own cap and smoothing; the user's own
    // choice from an earlier run holds from the start, not only once this
    // window has been opened.
    DJAudioEngine::setAudioCap(float(Settings::audioVolumeCap.get(store)));
    DJAudioEngine::setCapAudioDynamically(Settings::audioVolumeDoSmoothCap.get(store));
}

// Builds the window on the first call and answers the same one while it exists. The refresh timer
// is a child of the window and ends with it.
QWidget* PreferencesController::window() {
    if (!window_) {
        buildWindow();
        // The window's "nib" has loaded.
        midiTimer_ = new QTimer(window_);
        midiTimer_->setInterval(kMidiListRefreshMs);
        QObject::connect(midiTimer_, &QTimer::timeout, [this] { updateMidiDeviceList(); });
        midiTimer_->start();
        // Cleared before loading and not after it: a first-run reset inside loadSavedPreferences
        // sets the flag again, and that request must survive until the window closes.
        restartEngineOnClose_ = false;
        loadSavedPreferences();
        selectTab(QStringLiteral("General"));
    }
    return window_.data();
}

void PreferencesController::showWindow() {
    window()->show();
    window_->raise();
    window_->activateWindow();
    // Comes after show(), since the list update returns at once while the window is hidden.
    updateMidiDeviceList();
}

namespace {

// Runs the close step however the window is closed (its Close button, the
// title bar, the main window closing it).
class PreferencesWindow : public QWidget {
public:
    explicit PreferencesWindow(std::function<void()> didClose) : QWidget(nullptr, Qt::Window), didClose_(std::move(didClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // Runs before close() returns to its caller, which is what lets a caller set a flag just
        // for the length of that call.
        didClose_();
    }

private:
    std::function<void()> didClose_;
};

} // namespace

void PreferencesController::close() {
    if (window_) {
        window_->close();
    }
}

void PreferencesController::buildWindow() {
    // Bindings of an earlier window hold pointers to its controls, so they must go before the tabs
    // add new ones.
    bindings_.clear();
    auto* w = new PreferencesWindow([this] {
        // Slider changes may still be waiting in the settings writer. They are written out here,
        // before any engine restart.
        SettingsWriter::shared().flush();
        // While the application ends the outputs are never reopened (the
        // flag then stays set).
        if (restartEngineOnClose_ && !suppressRestart_ && !g_applicationIsQuitting) {
            // Cleared before the restart, so closing the window again without a new change
            // restarts nothing.
            restartEngineOnClose_ = false;
            // A restarter that has been set replaces the engine call, and no result is reported to
            // the user then.
            if (restarter_) {
                restarter_();
            } else {
                OutputDevicePopups::reportRestart(DJAudioEngine::restartEngine());
            }
        }
    });
    // Must be set before the tabs are built: buildAudioTab takes its warning icon from the style
    // of window_.
    window_ = w;
    QYWindowCloseKeys::install(w);
    w->setWindowTitle(QStringLiteral("Preferences"));
    w->resize(560, 440);
    auto* outer = new QVBoxLayout(w);
    c_.tabView = new QTabWidget;
    outer->addWidget(c_.tabView);

    // Pages, titles and kTabIdentifiers are matched by position, so a new tab needs an entry at
    // the same place in each of the three, and the loop's count of 6 must follow. The braces run
    // the build functions from left to right, which also fixes the order of the bindings.
    QWidget* const pages[] = {buildGeneralTab(),  buildAudioTab(), buildAutoDJTab(),
                              buildConsolesTab(), buildPathsTab(), buildExtrasTab()};
    const char* titles[] = {"General", "Audio Out", "Auto DJ", "DJ Consoles", "Paths", "Extras"};
    for (int i = 0; i < 6; ++i) {
        c_.tabView->addTab(pages[i], QString::fromUtf8(titles[i]));
        c_.tabView->widget(i)->setObjectName(QString::fromUtf8(kTabIdentifiers[i]));
    }

    auto* close = new QPushButton(QStringLiteral("Close"));
    outer->addWidget(close, 0, Qt::AlignRight);
    // The button variable hides the method of the same name, hence the explicit this->close().
    QObject::connect(close, &QPushButton::clicked, [this] { this->close(); });
}

// Creates the controls and their bindings without values; loadSavedPreferences fills them once the
// whole window is built.
QWidget* PreferencesController::buildGeneralTab() {
    auto* general = new QWidget;
    auto* g = new QVBoxLayout(general);
    // A radio row per choice; `trueRow` is the row that stores true.
    auto boolRows = [&](const char* title, std::initializer_list<const char*> rows, const Settings::Key& key,
                        int trueRow, Binding::Write write = Binding::Write::Now) {
        g->addWidget(new QLabel(QString::fromUtf8(title)));
        QButtonGroup* group = radioRows(general, g, rows);
        // Works for exactly two rows. With trueRow 1, a stored true shows row 1 and false shows 1
        // - 1 = 0; with trueRow 0 it is the other way round.
        bindChoice(
            key, group, [trueRow](const Value& v) { return v.toBool() ? trueRow : 1 - trueRow; },
            [trueRow](int row) { return Value(row == trueRow); }, write);
        return group;
    };
    // NowAndSave makes commit call save() right after the write, which Write::Now does not.
    c_.mtrx_changeEffectsOnNewTrack =
        boolRows("When a new track is loaded:", {"Reset its deck's effects, EQ and beat remix", "Keep them"},
                 Settings::newTrackChangeEffects, 0, Binding::Write::NowAndSave);
    c_.mtrx_scratchByRotation =
        boolRows("Scratching the turntable works:", {"By rotation", "Linearly"}, Settings::scratchVinylLinear, 1);
    c_.mtrx_dragTurntableDoesScratch = boolRows("Dragging the turntable:", {"Scratches", "Does not scratch"},
                                                Settings::draggingTurntableScratches, 0);
    g->addWidget(new QLabel(QStringLiteral("Beat detection:")));
    c_.mtrx_beatDetectLevel = radioRows(general, g, {"Off", "Normal", "Thorough"});
    // Levels and rows are numbered separately, so the two formulas must stay inverses of each
    // other; otherwise the window would reopen on a different row from the one picked.
    bindChoice(
        Settings::beatDetectionLevel, c_.mtrx_beatDetectLevel,
        [](const Value& v) { return rowForBeatDetectionLevel(v.toInt()); },
        [](int row) { return Value(beatDetectionLevelForRow(row)); });
    auto* sync = new QHBoxLayout;
    c_.sld_syncSnapSpeed = new QSlider(Qt::Horizontal);
    c_.sld_syncSnapSpeed->setRange(0, kSliderSteps);
    c_.tf_syncSnapDescription = new QLabel;
    sync->addWidget(new QLabel(QStringLiteral("Sync snap:")));
    sync->addWidget(c_.sld_syncSnapSpeed);
    sync->addWidget(c_.tf_syncSnapDescription);
    g->addLayout(sync);
    // Position 250 of 1000 is stored as 0.25. The value passes through float first, so a step such
    // as 0.3 is stored as the nearest float widened to a double.
    Binding& snap = bindSlider(
        Settings::syncSnapSpeed, c_.sld_syncSnapSpeed,
        [](const Value& v) {
            // A stored value outside 0–1 is brought within it, and kept so.
            const double snap = v.toDouble();
            // A stored 1.4 is rewritten as 1.0 and shown at position 1000. This happens while the
            // settings are being shown, which is why the loader reads the setting a second time
            // before it calls follow.
            if (snap < 0.0 || snap > 1.0) {
                Settings::syncSnapSpeed.set(snap < 0.0 ? 0.0 : 1.0);
            }
            return sliderPosition(std::clamp(snap, 0.0, 1.0));
        },
        [](int position) { return Value(double(float(double(position) / kSliderSteps))); });
    snap.follow = [this](const Value& v) {
        c_.tf_syncSnapDescription->setText(QString::fromUtf8(syncSnapDescription(float(v.toDouble()))));
    };
    // The three track-length limits. Moving any slider stores all three.
    auto* lengths = new QFormLayout;
    // These point at entries of bindings_ and are copied into the slider handlers below, so the
    // entries must stay where they are for as long as this window's controls exist.
    std::vector<Binding*> lengthBindings;
    auto lengthRow = [&](const char* title, const Settings::Key& key, QSlider*& slider, QLabel*& text) {
        slider = new QSlider(Qt::Horizontal);
        // Starts at 1, so a user's move cannot hand the length formula a position of 0.
        slider->setRange(1, kLengthSliderMaximum);
        text = new QLabel;
        auto* row = new QHBoxLayout;
        row->addWidget(slider);
        row->addWidget(text);
        lengths->addRow(QString::fromUtf8(title), row);
        QSlider* s = slider;
        QLabel* label = text;
        // Uses bind and not bindSlider, because bindSlider would connect a handler that commits
        // this one key alone.
        Binding& b = bind(
            key, Binding::Write::Soon,
            [s](const Value& v) {
                const double value = v.toDouble();
                // A stored length of 0 or less puts the slider at its far right end, and the
                // label's formula receives -1 in its place.
                s->setValue(value > 0 ? int(std::lround(value)) : s->maximum());
            },
            [s] { return Value(double(lengthForSlider(float(s->value()), float(s->maximum())))); });
        b.follow = [label](const Value& v) {
            const double value = v.toDouble();
            label->setText(QString::fromStdString(timeAndByteFormatString(value > 0 ? float(value) : -1.0f)));
        };
        lengthBindings.push_back(&b);
    };
    lengthRow("Longest turntable track:", Settings::maxTurntableTrackLength, c_.sld_maxTurntableTime,
              c_.tf_maxTurntableBytes);
    lengthRow("Longest beat-player track:", Settings::maxBeatPlayerTrackLength, c_.sld_maxBeatTime,
              c_.tf_maxBeatBytes);
    lengthRow("Longest sample-pad sound:", Settings::maxSFXPlayerTrackLength, c_.sld_maxSFXTime, c_.tf_maxSFXBytes);
    // Connected only after the three rows exist, so each handler's copy of the list is complete.
    // Moving the beat-player slider, for example, commits the turntable and sample-pad lengths as
    // well.
    for (QSlider* slider : {c_.sld_maxTurntableTime, c_.sld_maxBeatTime, c_.sld_maxSFXTime}) {
        QObject::connect(slider, &QSlider::valueChanged, [this, lengthBindings] {
            for (const Binding* b : lengthBindings) {
                commit(*b);
            }
        });
    }
    g->addLayout(lengths);
    g->addStretch();
    return general;
}

QWidget* PreferencesController::buildAudioTab() {
    auto* audio = new QWidget;
    auto* a = new QFormLayout(audio);
    c_.primaryDevicePopup = new QComboBox;
    c_.monitorDevicePopup = new QComboBox;
    c_.inputDevicePopup = new QComboBox;
    auto* refreshOutputs = new QPushButton(QStringLiteral("Refresh"));
    auto* refreshInputs = new QPushButton(QStringLiteral("Refresh"));
    auto* primaryRow = new QHBoxLayout;
    primaryRow->addWidget(c_.primaryDevicePopup, 1);
    primaryRow->addWidget(refreshOutputs);
    a->addRow(QStringLiteral("Main output:"), primaryRow);
    a->addRow(QStringLiteral("Headphones:"), c_.monitorDevicePopup);
    auto* inputRow = new QHBoxLayout;
    inputRow->addWidget(c_.inputDevicePopup, 1);
    inputRow->addWidget(refreshInputs);
    a->addRow(QStringLiteral("Microphone:"), inputRow);
    c_.sld_audioOutCap = new QSlider(Qt::Horizontal);
    c_.sld_audioOutCap->setRange(0, kSliderSteps);
    c_.tf_audioOutCapAmount = new QLabel;
    c_.iv_audioOutHighValueWarning = new QLabel;
    c_.iv_audioOutHighValueWarning->setPixmap(window_->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    auto* capRow = new QHBoxLayout;
    capRow->addWidget(c_.sld_audioOutCap, 1);
    capRow->addWidget(c_.tf_audioOutCapAmount);
    capRow->addWidget(c_.iv_audioOutHighValueWarning);
    a->addRow(QStringLiteral("Volume cap:"), capRow);
    c_.btn_audioOutDynamicCap = new QCheckBox(QStringLiteral("Smooth capping"));
    c_.tf_audioOutDynamicSummary = new QLabel;
    c_.tf_audioOutDynamicSummary->setWordWrap(true);
    a->addRow(c_.btn_audioOutDynamicCap);
    a->addRow(c_.tf_audioOutDynamicSummary);
    // The stored cap and smoothing are shown and handed to the engine as
    // they are: the slider's steps would round the cap, so loading writes
    // nothing back, and showing what is stored restarts nothing.
    Binding& cap = bindSlider(
        Settings::audioVolumeCap, c_.sld_audioOutCap,
        [](const Value& v) { return sliderPosition(sliderValueForCap(float(v.toDouble()))); },
        [](int position) { return Value(double(capForSliderValue(float(double(position) / kSliderSteps)))); });
    // Runs on loading as well as after a change, so the engine and the label get the stored cap
    // itself. During loading the slider's rounded position is not read back.
    cap.follow = [this](const Value& v) {
        const float amount = float(v.toDouble());
        DJAudioEngine::setAudioCap(amount);
        showCap(amount);
    };
    // Called from commit alone, so loading asks for no restart. The engine already has the new cap
    // through follow; this adds the reopening of the outputs on close.
    cap.changedByUser = [this](const Value&, const Value&) { restartEngineOnClose_ = true; };
    Binding& smoothing = bindCheckBox(Settings::audioVolumeDoSmoothCap, c_.btn_audioOutDynamicCap);
    smoothing.follow = [this](const Value& v) {
        DJAudioEngine::setCapAudioDynamically(v.toBool());
        showSmoothing(v.toBool());
    };
    smoothing.changedByUser = [this](const Value& now, const Value& before) {
        // A click that ends on the value already stored asks for no restart.
        if (now.toBool() != before.toBool()) {
            restartEngineOnClose_ = true;
        }
    };
    QObject::connect(refreshOutputs, &QPushButton::clicked, [this] { refreshOutputDeviceLists(); });
    // Passing true keeps the choice now shown in the popup, where loading prefers the newest
    // recent device.
    QObject::connect(refreshInputs, &QPushButton::clicked, [this] { refreshInputDeviceList(true); });
    // activated is sent for the user's own picks only. Refilling a popup or setting its index from
    // code therefore does not enter the recent list.
    QObject::connect(c_.primaryDevicePopup, &QComboBox::activated, [this] { primaryAudioOutputSelected(); });
    QObject::connect(c_.monitorDevicePopup, &QComboBox::activated, [this] { monitorAudioOutputSelected(); });
    QObject::connect(c_.inputDevicePopup, &QComboBox::activated, [this] { audioInputSelected(); });
    return audio;
}

QWidget* PreferencesController::buildAutoDJTab() {
    auto* autoDJ = new QWidget;
    auto* d = new QVBoxLayout(autoDJ);
    auto* modes = new QHBoxLayout;
    // The ids follow the order of the titles, 0 for "Speed Set" and 1 for "Quick Fade", and
    // autoDJModeSegmentChanged depends on these numbers. The group is exclusive, so checking one
    // button releases the other.
    c_.seg_autoDJMode = new QButtonGroup(autoDJ);
    int segment = 0;
    for (const char* title : {"Speed Set", "Quick Fade"}) {
        auto* button = new QPushButton(QString::fromUtf8(title));
        button->setCheckable(true);
        c_.seg_autoDJMode->addButton(button, segment++);
        modes->addWidget(button);
    }
    d->addLayout(modes);
    c_.tf_autoDJSummary = new QLabel;
    c_.tf_autoDJSummary->setWordWrap(true);
    d->addWidget(c_.tf_autoDJSummary);
    for (const char* name : kTimeFieldNames) {
        auto* box = new QGroupBox(QString::fromUtf8(name));
        auto* row = new QHBoxLayout(box);
        for (const char* end : {"min", "max"}) {
            auto* field = new QLineEdit(QStringLiteral("0"));
            auto* stepper = new QDoubleSpinBox;
            // This range is also the limit that autoDJMinMaxTextChanged applies to the text field
            // beside it.
            stepper->setRange(0, 60);
            row->addWidget(new QLabel(QString::fromUtf8(end)));
            row->addWidget(field);
            row->addWidget(stepper);
            // Fields and steppers are added in pairs, so one index serves both lists. With min
            // before max in each group, the overlap group takes indexes 2 and 3.
            c_.timeFields.push_back(field);
            c_.timeSteppers.push_back(stepper);
            QObject::connect(field, &QLineEdit::editingFinished, [this] { autoDJMinMaxTextChanged(); });
        }
        c_.timeBoxes.push_back(box);
        d->addWidget(box);
    }
    d->addStretch();
    QObject::connect(c_.seg_autoDJMode, &QButtonGroup::idClicked, [this] { autoDJModeSegmentChanged(); });
    return autoDJ;
}

QWidget* PreferencesController::buildConsolesTab() {
    auto* consoles = new QWidget;
    auto* m = new QVBoxLayout(consoles);
    // One column of drawn rows: icon, name, maker and model, coloured status.
    c_.tv_connectedMidiDeviceTable = new QTableWidget(0, 1);
    c_.tv_connectedMidiDeviceTable->setHorizontalHeaderLabels({QStringLiteral("Controllers")});
    // The table does not take ownership of a delegate set on it; the parent given here is what
    // deletes the cell along with the table.
    midiCell_ = new MIDIDeviceTableCell(c_.tv_connectedMidiDeviceTable);
    c_.tv_connectedMidiDeviceTable->setItemDelegate(midiCell_);
    // The cell draws into whatever frame the table gives it, so the section height is set to the
    // height the row view was laid out for.
    c_.tv_connectedMidiDeviceTable->verticalHeader()->setDefaultSectionSize(MIDIDeviceTableCellVC::kRowHeight);
    c_.tv_connectedMidiDeviceTable->verticalHeader()->hide();
    c_.tv_connectedMidiDeviceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    c_.tv_connectedMidiDeviceTable->setSelectionMode(QAbstractItemView::SingleSelection);
    c_.tv_connectedMidiDeviceTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c_.tv_connectedMidiDeviceTable->horizontalHeader()->setStretchLastSection(true);
    c_.btn_midiDeviceConnectDisconnect = new QPushButton(QStringLiteral("Connect"));
    m->addWidget(c_.tv_connectedMidiDeviceTable);
    m->addWidget(c_.btn_midiDeviceConnectDisconnect, 0, Qt::AlignRight);
    c_.btn_midiAutoConnect = new QCheckBox(QStringLiteral("Connect supported controllers automatically"));
    m->addWidget(c_.btn_midiAutoConnect);
    bindCheckBox(Settings::midiAutoConnect, c_.btn_midiAutoConnect);
    QObject::connect(c_.tv_connectedMidiDeviceTable, &QTableWidget::itemSelectionChanged, [this] { deviceTableSelected(); });
    QObject::connect(c_.btn_midiDeviceConnectDisconnect, &QPushButton::clicked, [this] { deviceConnectPressed(); });
    return consoles;
}

QWidget* PreferencesController::buildPathsTab() {
    auto* paths = new QWidget;
    auto* p = new QFormLayout(paths);
    c_.tf_pathITunes = new QLineEdit;
    c_.tf_pathITunes->setReadOnly(true);
    // Chosen with a dialog; an unset library shows where it is looked for.
    bind(
        Settings::iTunesPath, Binding::Write::Now,
        [this](const Value& v) {
            // This binding has no read function, so commit does not write the key. The path is
            // stored by changeITunesLibraryPressed, and the default shown for an empty setting
            // stays out of the store.
            const std::string library = v.toString();
            c_.tf_pathITunes->setText(QString::fromStdString(library.empty() ? defaultLibraryPath() : library));
        },
        nullptr);
    auto* chooseLibrary = new QPushButton(QStringLiteral("Choose..."));
    auto* libraryRow = new QHBoxLayout;
    libraryRow->addWidget(c_.tf_pathITunes, 1);
    libraryRow->addWidget(chooseLibrary);
    p->addRow(QStringLiteral("Music library:"), libraryRow);
    auto* snippets = new QPushButton(QStringLiteral("Choose Snippets Folder..."));
    auto* recordings = new QPushButton(QStringLiteral("Choose Recordings Folder..."));
    p->addRow(snippets);
    p->addRow(recordings);
    QObject::connect(chooseLibrary, &QPushButton::clicked, [this] { changeITunesLibraryPressed(); });
    QObject::connect(snippets, &QPushButton::clicked, [this] { changeSnippitPathPressed(); });
    QObject::connect(recordings, &QPushButton::clicked, [this] { changeRecordedPathPressed(); });
    return paths;
}

QWidget* PreferencesController::buildExtrasTab() {
    auto* extras = new QWidget;
    auto* x = new QVBoxLayout(extras);
    auto* clearCache = new QPushButton(QStringLiteral("Clear Track Cache..."));
    auto* reset = new QPushButton(QStringLiteral("Reset Preferences..."));
    x->addWidget(clearCache);
    x->addWidget(reset);
    x->addStretch();
    // This button and the reset button lead to methods that ask before they delete or change
    // anything.
    QObject::connect(clearCache, &QPushButton::clicked, [this] { clearTrackCachePressed(); });
    QObject::connect(reset, &QPushButton::clicked, [this] { resetPreferences(); });
    return extras;
}

PreferencesController::Binding& PreferencesController::bind(const Settings::Key& key, Binding::Write write,
                                                             std::function<void(const Value&)> show,
                                                             std::function<Value()> read) {
    // Callers keep the returned reference in signal handlers and lists, so bindings_ must be a
    // container whose entries do not move when it grows.
    Binding& b = bindings_.emplace_back();
    // Only the address is kept, so the key has to outlive the binding; a temporary must not be
    // passed.
    b.key = &key;
    b.write = write;
    b.show = std::move(show);
    b.read = std::move(read);
    return b;
}

PreferencesController::Binding& PreferencesController::bindChoice(const Settings::Key& key, QButtonGroup* group,
                                                                   std::function<int(const Value&)> row,
                                                                   std::function<Value(int)> value,
                                                                   Binding::Write write) {
    Binding& b = bind(
        key, write, [group, row = std::move(row)](const Value& v) { selectRow(group, row(v)); },
        [group, value = std::move(value)] { return value(group->checkedId()); });
    // idClicked comes from clicks, not from selectRow, so showing a stored choice does not commit
    // it.
    QObject::connect(group, &QButtonGroup::idClicked, [this, &b] { commit(b); });
    return b;
}

PreferencesController::Binding& PreferencesController::bindSlider(const Settings::Key& key, QSlider* slider,
                                                                   std::function<int(const Value&)> position,
                                                                   std::function<Value(int)> value) {
    // Sliders store through the settings writer.
    Binding& b = bind(
        key, Binding::Write::Soon,
        [slider, position = std::move(position)](const Value& v) { slider->setValue(position(v)); },
        [slider, value = std::move(value)] { return value(slider->value()); });
    // valueChanged is also sent when show moves the slider from code. The loading_ test in commit
    // is what keeps such a move from storing the rounded position over the stored value.
    QObject::connect(slider, &QSlider::valueChanged, [this, &b] { commit(b); });
    return b;
}

PreferencesController::Binding& PreferencesController::bindCheckBox(const Settings::Key& key, QCheckBox* box) {
    Binding& b = bind(
        key, Binding::Write::Now, [box](const Value& v) { box->setChecked(v.toBool()); },
        [box] { return Value(box->isChecked()); });
    // Uses clicked and not toggled, so that setChecked in the show function does not count as a
    // change by the user.
    QObject::connect(box, &QCheckBox::clicked, [this, &b] { commit(b); });
    return b;
}

// The single way from a bound control to its setting. It does nothing while stored values are
// being shown, nor for a binding that can only show.
void PreferencesController::commit(const Binding& b) {
    if (loading_ || !b.read) {
        return;
    }
    const Value now = b.read();
    // Must be read before the write below, or changedByUser would be given the new value twice and
    // could not see a difference.
    const Value before = storedValue(*b.key);
    switch (b.write) {
    case Binding::Write::Now:
        b.key->write(defaults(), now, true);
        break;
    case Binding::Write::NowAndSave:
        b.key->write(defaults(), now, true);
        save();
        break;
    case Binding::Write::Soon:
        // A dragged slider arrives here for each position it passes, so the write to disk is left
        // to the settings writer.
        setSoon(*b.key, now);
        break;
    }
    // follow updates what depends on the value, such as labels and the engine, and also runs on
    // loading. changedByUser is reached only from here.
    if (b.follow) {
        b.follow(now);
    }
    if (b.changedByUser) {
        b.changedByUser(now, before);
    }
}

// Compares with the object names from kTabIdentifiers, exactly as spelled. An unknown name leaves
// the current tab showing.
void PreferencesController::selectTab(const QString& identifier) {
    for (int i = 0; i < c_.tabView->count(); ++i) {
        if (c_.tabView->widget(i)->objectName() == identifier) {
            if (identifier == QLatin1String("Auto DJ")) {
                // Brings the summary and the time boxes in line with the checked mode before the
                // page comes to the front.
                autoDJModeSegmentChanged();
            }
            c_.tabView->setCurrentIndex(i);
        }
    }
}

void PreferencesController::loadSavedPreferences() {
    if (SettingsPolicy(defaults()).firstRunIsDue()) {
        // The reset calls this method again, and afterwards the outer call goes on and loads once
        // more. The nesting ends only because firstRunIsDue() must answer false once the reset is
        // done.
        resetPrefs(ResetKind::FirstRun); // loads the window again itself
    }
    // Held for the rest of the loading, so that sliders moved by the show functions do not store
    // their positions.
    loading_ = true;
    UserDefaults& store = defaults();

    refreshOutputDeviceLists();
    // The refresh above tries only the newest recent device, while this walks the whole list. With
    // recents X, B and devices A, B, refresh picks A and this call then picks B.
    OutputDevicePopups::selectRecentPrimary(c_.primaryDevicePopup);
    const std::vector<std::string> names = deviceList_;

    refreshInputDeviceList(false);
    const std::vector<std::string> recentInput = stringList(Settings::recentSelectedInput);
    int input = -1;
    for (const std::string& name : recentInput) {
        // A fallback of -1 marks a name that is not connected, so the loop goes on to the next
        // older one.
        if ((input = selectionFor(inputDeviceList_, name, -1)) >= 0) {
            break;
        }
    }
    // Without any remembered device the first one is taken; an empty list leaves nothing selected.
    c_.inputDevicePopup->setCurrentIndex(input >= 0 ? input : (inputDeviceList_.empty() ? -1 : 0));

    int monitor = -1;
    for (const std::string& name : stringList(Settings::recentSelectedMonitorOut)) {
        if ((monitor = selectionFor(names, name, -1)) >= 0) {
            break;
        }
    }
    if (monitor < 0) {
        // The first device other than the primary, else the first.
        monitor = 0;
        // With the primary at index 0 of three devices the monitor gets 1, and with the primary at
        // 1 it gets 0. A single device leaves 0, so both outputs share it.
        for (int i = 0; i < c_.primaryDevicePopup->count(); ++i) {
            if (i != c_.primaryDevicePopup->currentIndex()) {
                monitor = i;
                break;
            }
        }
    }
    c_.monitorDevicePopup->setCurrentIndex(c_.monitorDevicePopup->count() > 0 ? monitor : -1);

    // Done before the bindings are shown, so that the length sliders start from the repaired
    // values.
    if (SettingsPolicy(store).repairZeroLengths()) {
        save();
    }
    for (const Binding& b : bindings_) {
        b.show(storedValue(*b.key));
        if (b.follow) {
            b.follow(storedValue(*b.key)); // as shown: showing may bring it within range
        }
    }
    loading_ = false;

    // Any stored mode other than SpeedSet checks the second button. Checking from code sends no
    // click, so the handler is called directly; it sets the summary and the boxes, and stores the
    // mode that is now checked.
    selectRow(c_.seg_autoDJMode, pref_autoDJMode.get(store) == pref_autoDJMode_SpeedSet ? 0 : 1);
    autoDJModeSegmentChanged();
}

// Needs the window's controls, since it ends by showing the settings again. The stored outputs and
// cap may no longer match what the engine runs with, so a restart is requested for when the window
// closes.
void PreferencesController::resetPrefs(ResetKind kind) {
    SettingsPolicy(defaults()).reset(kind == ResetKind::Everything ? SettingsPolicy::Reset::Everything
                                                                   : SettingsPolicy::Reset::FirstRun);
    save();
    restartEngineOnClose_ = true;
    loadSavedPreferences();
}

bool PreferencesController::ask(const QString& message, const QString& informative, const QString& okTitle,
                                const QString& cancelTitle) {
    // An answerer that has been set decides from the message text alone, and no dialog is opened.
    if (answerer_) {
        return answerer_(message);
    }
    QMessageBox box(window_);
    box.setText(message);
    box.setInformativeText(informative);
    QPushButton* ok = box.addButton(okTitle, QMessageBox::AcceptRole);
    box.addButton(cancelTitle, QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    // Only the first button counts as consent; leaving the box in another way, such as with
    // Escape, answers false.
    return box.clickedButton() == ok;
}

// Answers false when the user declines, with nothing changed. Otherwise the window already shows
// the reset values on return.
bool PreferencesController::resetPreferences() {
    if (!ask(QStringLiteral("Reset Preferences?"),
             QStringLiteral("Resetting your preferences cannot be undone.  Are you sure you want to reset your "
                            "preferences?"),
             QStringLiteral("OK"), QStringLiteral("Cancel"))) {
        return false;
    }
    resetPrefs(ResetKind::Everything);
    return true;
}

void PreferencesController::refreshOutputDeviceLists() {
    // The popups are filled from these same names in the same order, so an index found in
    // deviceList_ is valid in both of them.
    deviceList_ = OutputDevicePopups::refresh(c_.primaryDevicePopup, c_.monitorDevicePopup);
}

void PreferencesController::refreshInputDeviceList(bool fromUser) {
    const std::vector<std::string> recent = stringList(Settings::recentSelectedInput);
    // Read before the popup is cleared. If it shows A and the newest recent device is B, the
    // Refresh button keeps A while loading goes for B. An empty recent list falls back to the
    // shown name in both cases.
    const std::string wanted = fromUser || recent.empty() ? currentTitle(c_.inputDevicePopup) : recent.front();
    c_.inputDevicePopup->clear();
    inputDeviceList_ = DJAudioEngine::inputDeviceList(true);
    for (const std::string& name : inputDeviceList_) {
        c_.inputDevicePopup->addItem(QString::fromStdString(name));
    }
    c_.inputDevicePopup->setCurrentIndex(selectionFor(inputDeviceList_, wanted, 0));
    // With no input device the last stored name is kept.
    if (c_.inputDevicePopup->currentIndex() >= 0) {
        Settings::lastSelectedInput.set(currentTitle(c_.inputDevicePopup));
    }
}

// The pick is saved at once, but the engine keeps its present outputs until the window closes, so
// several changes cost one restart.
void PreferencesController::primaryAudioOutputSelected() {
    OutputDevicePopups::rememberChoice(Settings::recentSelectedPrimaryOut, c_.primaryDevicePopup);
    restartEngineOnClose_ = true;
}

void PreferencesController::monitorAudioOutputSelected() {
    OutputDevicePopups::rememberChoice(Settings::recentSelectedMonitorOut, c_.monitorDevicePopup);
    restartEngineOnClose_ = true;
}

void PreferencesController::audioInputSelected() {
    OutputDevicePopups::rememberChoice(Settings::recentSelectedInput, c_.inputDevicePopup);
    // Handed to the engine right away; unlike the two outputs, a new input does not ask for a
    // restart on close.
    DJAudioEngine::setInputDevice(currentTitle(c_.inputDevicePopup));
}

void PreferencesController::showCap(float cap) {
    c_.tf_audioOutCapAmount->setText(QString::asprintf("%.1f", double(cap)));
    // The limit itself already counts as high.
    const bool high = cap >= kHighCapWarning;
    c_.iv_audioOutHighValueWarning->setVisible(high);
    // An empty style sheet gives the label its normal colour back once the cap is below the limit.
    c_.tf_audioOutCapAmount->setStyleSheet(high ? QStringLiteral("color: red;") : QString());
}

void PreferencesController::showSmoothing(bool on) {
    c_.tf_audioOutDynamicSummary->setText(QString::fromUtf8(on ? kSmoothCapSummary : kSuddenCapSummary));
}

// Reads the checked button, stores the mode and adapts the page. It is also called on loading and
// by selectTab, and then writes back the mode already checked. With no button checked the id is
// -1: nothing is stored, and the time boxes stay visible.
void PreferencesController::autoDJModeSegmentChanged() {
    const int segment = c_.seg_autoDJMode->checkedId();
    const bool speedSet = segment == 0;
    if (segment == 1) {
        pref_autoDJMode.set(pref_autoDJMode_QuickFade);
        c_.tf_autoDJSummary->setText(QString::fromUtf8(kQuickFadeSummary));
    } else if (speedSet) {
        pref_autoDJMode.set(pref_autoDJMode_SpeedSet);
        c_.tf_autoDJSummary->setText(QString::fromUtf8(kSpeedSetSummary));
    }
    for (QGroupBox* box : c_.timeBoxes) {
        box->setVisible(segment != 1);
    }
}

void PreferencesController::autoDJMinMaxTextChanged() {
    // Fade-in, overlap, fade-out, wait: each field kept within its stepper's range.
    for (std::size_t i = 0; i < c_.timeFields.size(); ++i) {
        QLineEdit* field = c_.timeFields[i];
        const QDoubleSpinBox* stepper = c_.timeSteppers[i];
        // Finishing any one field checks the whole set. With a range of 0 to 60, "75" becomes
        // "60", while "12.50" is within range and keeps the user's own spelling because the text
        // is rewritten only when the number changes.
        const double value = field->text().toDouble();
        const double conformed = conformedToRange(value, stepper->minimum(), stepper->maximum());
        if (conformed != value) {
            field->setText(QString::number(conformed));
        }
    }
}

bool PreferencesController::clearTrackCachePressed() {
    if (!ask(QStringLiteral("All track data that is cached for faster loading, will be deleted. This includes "
                            "cue points and custom-set beat times. Are you sure you want to clear the cache?"),
             QString(), QStringLiteral("Clear"), QStringLiteral("Cancel"))) {
        return false;
    }
    // Cue points and beat times set by hand go too, so this must stay behind the question above.
    TrackInfoCache::cache().clearCache();
    return true;
}

void PreferencesController::changeITunesLibraryPressed() {
    const std::string stored = pref_iTunesPath.get();
    // Opens in the folder that holds the stored library: for "/a/b/c.xml" that is "/a/b".
    QFileDialog dialog(window_, QStringLiteral("Choose iTunes Library"),
                       QString::fromStdString(std::filesystem::path(stored).parent_path().string()));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.xml"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::LookIn,
                        QStringLiteral("The iTunes library is usually in a place like \"Music -> iTunes -> iTunes "
                                       "Music Library.xml\""));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty()) {
        return;
    }
    // Stored before the panel is told to refresh, so a panel that reads the setting finds the new
    // path.
    pref_iTunesPath.set(chosen.toStdString());
    // The path's binding shows its value only on loading, so the field is updated by hand here.
    c_.tf_pathITunes->setText(chosen);
    // The panel may not exist, in which case storing the path is all that is done.
    if (const auto panel = TWPlaylistAndQueueManagerVC::sharedInstance()) {
        panel->refreshITunesLibrary();
    }
}

// Answers an empty string when the user cancels, which both callers take as no change. The dialog
// opens one level above the stored folder, so "/music/snippets" starts in "/music".
QString PreferencesController::chooseFolder(const QString& title, const std::string& storedPath) {
    QFileDialog dialog(window_, title, QString::fromStdString(std::filesystem::path(storedPath).parent_path().string()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void PreferencesController::changeSnippitPathPressed() {
    const QString chosen = chooseFolder(QStringLiteral("Choose directory to find Custom Snippits"),
                                        pref_tarnwaveSnippitPath.get());
    if (!chosen.isEmpty()) {
        pref_tarnwaveSnippitPath.set(chosen.toStdString());
        // Posted after the new path is stored, so observers that read the setting in response get
        // the new folder. A cancelled dialog posts nothing.
        NotificationCenter::defaultCenter().post(notif_userPathsChanged);
    }
}

void PreferencesController::changeRecordedPathPressed() {
    const QString chosen = chooseFolder(QStringLiteral("Choose directory to find Playback recordings"),
                                        pref_tarnwaveRecordedPath.get());
    if (!chosen.isEmpty()) {
        pref_tarnwaveRecordedPath.set(chosen.toStdString());
        // The same notification as for the snippets folder, so an observer cannot tell from its
        // name which of the two paths changed.
        NotificationCenter::defaultCenter().post(notif_userPathsChanged);
    }
}

// Called by the timer and by showWindow. While the window is hidden the timer keeps running, but
// each call ends here without asking the MIDI manager.
void PreferencesController::updateMidiDeviceList() {
    if (!window_ || !window_->isVisible()) {
        return;
    }
    const auto manager = MIDIManager::sharedManager();
    // Without a manager the list is emptied, which also removes the table's rows below.
    midiRows_ = manager ? MIDIDeviceCellData::rowsFromManager(*manager) : std::vector<MIDIDeviceCellDataPtr>{};
    QTableWidget* table = c_.tv_connectedMidiDeviceTable;
    const int selected = table->currentRow();
    table->setRowCount(int(midiRows_.size()));
    for (int row = 0; row < int(midiRows_.size()); ++row) {
        auto* item = new QTableWidgetItem;
        // The item shares the row object with midiRows_, and table row n always stands for
        // midiRows_[n]; the button handlers depend on that match.
        item->setData(Qt::UserRole, QVariant::fromValue(midiRows_[std::size_t(row)]));
        // The table takes ownership of the item and deletes the one it replaces.
        table->setItem(row, 0, item);
    }
    if (selected >= 0 && selected < table->rowCount()) {
        // Selecting a row that is already selected sends no selection signal, so the handler has
        // to be called directly afterwards.
        table->selectRow(selected);
        // The selected controller may have gone or come back since: the button follows it.
        deviceTableSelected();
    }
}

void PreferencesController::deviceTableSelected() {
    const int row = c_.tv_connectedMidiDeviceTable->currentRow();
    const auto manager = MIDIManager::sharedManager();
    // The row is checked against midiRows_ as well as for -1, since it is used as an index right
    // after. On this early return the button keeps its last state.
    if (!manager || row < 0 || row >= int(midiRows_.size())) {
        return;
    }
    const std::int64_t uid = midiRows_[std::size_t(row)]->uid;
    if (manager->canConnectDevice(uid)) {
        c_.btn_midiDeviceConnectDisconnect->setEnabled(true);
        c_.btn_midiDeviceConnectDisconnect->setText(manager->isDeviceConnected(uid) ? QStringLiteral("Disconnect")
                                                                                      : QStringLiteral("Connect"));
    } else {
        // The text is left as it was; only the enabled state tells that this device cannot be
        // connected.
        c_.btn_midiDeviceConnectDisconnect->setEnabled(false);
    }
}

void PreferencesController::deviceConnectPressed() {
    const int row = c_.tv_connectedMidiDeviceTable->currentRow();
    const auto manager = MIDIManager::sharedManager();
    if (!manager || row < 0 || row >= int(midiRows_.size())) {
        return;
    }
    const std::int64_t uid = midiRows_[std::size_t(row)]->uid;
    // Asked again at the press, because the device may have changed since the button was last
    // brought up to date.
    if (!manager->canConnectDevice(uid)) {
        return;
    }
    // The manager's present state decides the direction, not the button's text. After a connection
    // attempt that answers false the text stays as it was, so the user can press again.
    if (manager->isDeviceConnected(uid)) {
        manager->disconnectFromDevice(uid);
        c_.btn_midiDeviceConnectDisconnect->setText(QStringLiteral("Connect"));
    } else if (manager->connectToDevice(uid)) {
        c_.btn_midiDeviceConnectDisconnect->setText(QStringLiteral("Disconnect"));
    }
}

} // namespace tw

/*
 * Shows a two by four grid of sample pads that play short sounds through the engine, and keeps
 * each pad's choice in the user settings. The grid makes its pads shortly after construction and
 * gives each one its remembered file, or else a synthesised default written to disk. Sounds from
 * settings, the menu, a drop or the defaults all reach a pad through setLOI, which stops the old
 * handle, attaches the new one and redraws the waveform. The default flag must be set before
 * saveLoiPref, which reads it to decide between storing and removing the choice. Engine notices
 * are matched by handle address, then handled on the main thread.
 */
#include "decks/mixer/TWSamplePadView.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/mixer/RecordingSettings.h"
#include "decks/panel/DeckLoadRules.h"
#include "decks/support/Fonts.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/UserDialogs.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <random>

namespace tw {
namespace {

constexpr const char* kPadImage = "Sample";
constexpr const char* kPadActiveImage = "SampleActive";
// Leaves 2.5% of the cell free on each side of a pad.
constexpr double kPadShareOfCell = 0.95;
constexpr double kSetupDelaySeconds = 0.1;
// Used both to generate the samples and in the WAV header; the two must agree or the sounds play
// at the wrong pitch.
constexpr int kSampleRate = 44100;

// The idle image's size stands for both images, so a pad keeps its outline when it turns active.
QSizeF padImageSize() {
    return imagePointSize(imageNamed(kPadImage));
}

// --- our own default sounds --------------------------------------------------------

float envelope(double t, double attack, double decay) {
    // Rises in a straight line to 1 during the attack, then decays exponentially. With attack
    // 0.002 and decay 0.18, the value at t = 0.182 is 1/e, about 0.37.
    return float(t < attack ? t / attack : std::exp(-(t - attack) / decay));
}

// Computes the mono samples of one default sound. The index is not checked here;
// writeDefaultSample does that before calling. Seeding the generator from the index gives each pad
// its own noise and the same noise on every run.
std::vector<float> synthesise(int index) {
    std::mt19937 random(1234u + unsigned(index));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double seconds[kSamplePadCount] = {0.9, 0.5, 1.6, 1.2, 1.4, 1.0, 0.35, 0.6};
    // 0.5 seconds gives 22050 frames.
    const int frames = int(seconds[index] * kSampleRate);
    std::vector<float> out(std::size_t(frames), 0.0f);
    // Filter state carried from frame to frame, so it has to live outside the loop; so does the
    // phase below.
    float low = 0.0f;
    // Summed step by step because the pitch changes during some sounds: computing sin(2 pi f t)
    // directly would make the wave jump whenever f changes.
    double phase = 0.0;
    const double twoPi = 2.0 * std::numbers::pi;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kSampleRate;
        const double progress = t / seconds[index];
        float v = 0.0f;
        switch (index) {
        case 0: // a deep blast: low-passed noise with a long tail
            // A one-pole low-pass: each frame moves a quarter of the way towards fresh noise. A
            // smaller factor, as in the rumble below, gives a duller sound.
            low += 0.25f * (noise(random) - low);
            v = 1.4f * low * envelope(t, 0.002, 0.18);
            break;
        case 1: // a sharp crack
            v = noise(random) * envelope(t, 0.0005, 0.05);
            break;
        case 2: // a long rumble and clatter
            low += 0.08f * (noise(random) - low);
            // The comparison yields 0 or 1, so the 9 Hz sine switches the raw noise on in nine
            // short bursts a second.
            v = (2.5f * low + 0.3f * noise(random) * float(std::sin(twoPi * 9.0 * t) > 0.6)) *
                envelope(t, 0.01, 0.5);
            break;
        case 3: // a horn: three detuned saw-like tones
            for (double f : {440.0, 554.0, 659.0}) {
                // The position within the cycle, 0 to 1, is mapped to -1 to 1. At a quarter of
                // full level, the three tones together stay within 0.75.
                const double p = std::fmod(t * f, 1.0);
                v += float(0.25 * (2.0 * p - 1.0));
            }
            // Fades out over the last tenth: at progress 0.95 the factor is 0.5.
            v *= float(progress < 0.9 ? 1.0 : (1.0 - progress) * 10.0);
            break;
        case 4: // noise swelling up to a cut
            // The cube keeps the start quiet: halfway through, the level is only an eighth of the
            // final one.
            v = noise(random) * float(std::pow(progress, 3.0)) * 0.8f;
            break;
        case 5: // a kick with an echo
            // The pitch falls from 170 Hz at the start towards 50 Hz.
            phase += twoPi * (50.0 + 120.0 * std::exp(-t * 30.0)) / kSampleRate;
            // The echo is the same oscillator under a second, quieter envelope that starts at 0.25
            // s, when the pitch has already settled near 50 Hz.
            v = float(std::sin(phase)) *
                (envelope(t, 0.001, 0.12) +
                 0.4f * envelope(std::max(0.0, t - 0.25), 0.001, 0.2) * float(t > 0.25));
            break;
        case 6: // two quick rising blips
            phase += twoPi * (progress < 0.5 ? 660.0 : 990.0) / kSampleRate;
            // The half sine restarts at the midpoint, so the level is zero just where the pitch
            // jumps from 660 to 990 Hz and no click is heard.
            v = 0.7f * float(std::sin(phase)) *
                float(std::sin(std::numbers::pi * std::fmod(progress * 2.0, 1.0)));
            break;
        default: // a scratch: noise swept by a wobbling band
            // The frequency swings between 300 and 1200 Hz. Taking the absolute value of a 3 Hz
            // sine makes six swings a second.
            phase += twoPi * (300.0 + 900.0 * std::abs(std::sin(twoPi * 3.0 * t))) / kSampleRate;
            v = 0.6f * float(std::sin(phase)) * (0.5f + 0.5f * noise(random)) * envelope(t, 0.01, 0.4);
            break;
        }
        // Several sounds are scaled above 1. The limit here is what lets writeDefaultSample
        // convert to 16 bits without overflow.
        out[std::size_t(i)] = std::clamp(v, -1.0f, 1.0f);
    }
    return out;
}

// Writes the value's bytes as they lie in memory, so the type T sets the field's width and the
// host sets the byte order, which RIFF needs to be little-endian.
template <typename T> void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Whether the engine can play `path` (a deck load asks the same); when it
// cannot, tells the user why after the current event has returned.
bool playableOrExplained(const std::string& path) {
    const int status = DJAudioRef::checkIfFileIsPlayable(path);
    if (status == 0) {
        return true;
    }
    // The deck rules supply the explanation, but a protected file gets the pad's own detail text
    // instead.
    const DeckLoad::UnplayableAlert reason =
        DeckLoad::unplayableAlert(DJAudioRef::isProtectedStatus(status), DJAudioRef::describePlayableStatus(status));
    AlertOptions alert;
    alert.messageText = kSamplePadRefusedMessage;
    alert.informativeText = DJAudioRef::isProtectedStatus(status) ? kSamplePadProtectedDetail : reason.informativeText;
    // The alert is captured by value because this function has returned by the time it is shown.
    MainThread::post([alert] { UserDialogs::alert(alert); });
    return false;
}

} // namespace

// Entry i belongs to pad i and to case i of synthesise, so the two must be reordered together. The
// files are relative to defaultSamplesFolder().
const std::array<DefaultSample, kSamplePadCount> kDefaultSamples = {{
    {"DefaultSamples/Shotgun.wav", "Shotgun"},
    {"DefaultSamples/Gun.wav", "Gun"},
    {"DefaultSamples/CarCrash.wav", "Car Crash"},
    {"DefaultSamples/AirHorn.wav", "Air Horn"},
    {"DefaultSamples/ReverseCymbal.wav", "Reverse Cymbal"},
    {"DefaultSamples/KickVerb.wav", "Kick Verb"},
    {"DefaultSamples/Yep.wav", "Yep!"},
    {"DefaultSamples/Scratch.wav", "Scratch"},
}};

// Saving and restoring both build their keys here, so a pad finds what it stored: base name "x"
// and pad 3 give "x3".
std::string samplePadKey(const Settings::StringSetting& base, int index) {
    return std::string(base.name) + std::to_string(index);
}

// Pads fill the rows from left to right, each centred in its cell. In a 200 by 400 view the cells
// are 100 by 100, so pad 3 is 95 by 95 at x 102.5, y 102.5.
Rect samplePadFrame(int index, Size view) {
    const double cellWidth = view.width * 0.5;
    const double cellHeight = view.height * 0.25;
    const double padWidth = cellWidth * kPadShareOfCell;
    const double padHeight = cellHeight * kPadShareOfCell;
    const double xInset = float((cellWidth - padWidth) / 2.0);
    const double yInset = float((cellHeight - padHeight) / 2.0);
    return Rect{(index % 2) * cellWidth + xInset, (index / 2) * cellHeight + yInset, padWidth, padHeight};
}

// A limit of zero or less means no limit; a sound exactly as long as the limit still fits.
bool fitsSamplePadLimit(float lengthSeconds, float limitSeconds) {
    return limitSeconds <= 0.0f || lengthSeconds <= limitSeconds;
}

std::filesystem::path defaultSamplesFolder() {
    return Paths::appDataDir() / "UserSounds";
}

// Answers true when the file is in place, whether written now or found there. An existing file is
// never overwritten, and a bad index or a failed write answers false.
bool writeDefaultSample(int index, const std::filesystem::path& path) {
    std::error_code error;
    if (index < 0 || index >= kSamplePadCount) {
        return false;
    }
    if (std::filesystem::exists(path, error)) {
        return true;
    }
    // An error here is not tested separately: without the folder, opening the file below fails and
    // answers false.
    std::filesystem::create_directories(path.parent_path(), error);
    const std::vector<float> mono = synthesise(index);
    // Written under another name in the same folder and renamed at the end. A write cut short
    // under the final name would pass the existence check above next time and never be replaced.
    const std::filesystem::path partial = path.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary);
        if (!out) {
            return false;
        }
        // Four bytes a frame, two channels of 16 bits: 22050 frames make 88200 bytes.
        const std::uint32_t dataBytes = std::uint32_t(mono.size() * 4);
        out.write("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes, so of the 44 header bytes 36 are
        // counted.
        put<std::uint32_t>(out, 36 + dataBytes);
        out.write("WAVEfmt ", 8);
        put<std::uint32_t>(out, 16);
        // Format 1 is plain PCM; then come the channels, frame rate, bytes per second, bytes per
        // frame and bits per sample. The later fields follow from the channel count and sample
        // width, so they change together.
        put<std::uint16_t>(out, 1);
        put<std::uint16_t>(out, 2);
        put<std::uint32_t>(out, kSampleRate);
        put<std::uint32_t>(out, kSampleRate * 4);
        put<std::uint16_t>(out, 4);
        put<std::uint16_t>(out, 16);
        out.write("data", 4);
        put<std::uint32_t>(out, dataBytes);
        for (float v : mono) {
            // Scaling by 32000 keeps the clamped values inside the 16-bit range: 0.5 becomes
            // 16000. The same value is written for left and right.
            const auto s = std::int16_t(std::lround(v * 32000.0f));
            put(out, s);
            put(out, s);
        }
        // A stream stays failed after the first bad write, so one test covers all the writes
        // above.
        if (!out) {
            return false;
        }
    }
    std::filesystem::rename(partial, path, error);
    return !error;
}

// Answers pairs of position and opacity, from the centre line (0) to the bar's tip (1). Low bars
// fade over their whole length: level 0.1 starts at 0.32. Taller ones hold 0.4 and fade over the
// last 0.3 of level: 0.6 starts fading at 0.5. The first branch also keeps a zero level out of the
// division.
std::vector<std::pair<double, double>> samplePadGradientStops(float level) {
    if (level <= 0.3f) {
        return {{0.0, (level + 0.7) * 0.4}, {1.0, 0.0}};
    }
    return {{0.0, 0.4}, {(level - 0.3) / level, 0.4}, {1.0, 0.0}};
}

// --- one pad -------------------------------------------------------------------------

TWSamplePadItemView::TWSamplePadItemView(int index, QWidget* parent) : QWidget(parent), index_(index) {
    setObjectName(QStringLiteral("samplePad%1").arg(index));
    setAcceptDrops(true);
    auto& center = NotificationCenter::defaultCenter();
    stoppedObserver_ = center.addObserver(DJCore_AudioStoppedNotif,
                                          [this](const Notification& n) { onEngineNotice(n, false); });
    sizeFinalObserver_ = center.addObserver(DJCore_AudioSizeFinalNotif,
                                            [this](const Notification& n) { onEngineNotice(n, true); });
}

TWSamplePadItemView::~TWSamplePadItemView() {
    // The observers' callbacks post through the lifeline, so the tokens are given up before it is
    // cut; the handle is stopped only after both.
    stoppedObserver_ = NotificationCenter::Token();
    sizeFinalObserver_ = NotificationCenter::Token();
    lifeline_.cut();
    if (loi_) {
        if (const auto handle = loi_->pAudioRef()) {
            handle->stop();
        }
    }
}

// The observers hear notices about every handle, so the sender is compared with this pad's. The
// address is only compared, never followed, and nothing else of the pad is read before the work is
// posted to the main thread.
void TWSamplePadItemView::onEngineNotice(const Notification& notice, bool finishedLoading) {
    const void* mine = handleId_.load();
    if (!mine || notice.sender != mine) {
        return;
    }
    MainThread::postTo(lifeline_, [this, finishedLoading] {
        // A stop changes only which pad image is drawn; the final size also calls for a new
        // waveform.
        if (finishedLoading) {
            renderWaveform();
        }
        update();
    });
}

// Makes the item the pad's sound; null empties the pad. Setting the same item again does nothing,
// so a playing sound goes on. Settings are not touched: callers set isDefaultLOI_ and save
// afterwards.
void TWSamplePadItemView::setLOI(TWLibraryOutlineItem::Ptr item) {
    if (item == loi_) {
        return;
    }
    if (item && item->pAudioRef()) {
        // A handle made elsewhere (a deck's) would be seeked and stopped by
        // this pad: the pad takes its own item and handle of the same file.
        auto own = TWLibraryOutlineItem::itemWithPath(item->path());
        if (own) {
            own->setName(item->name());
        }
        // When no separate item could be made this is null, and the pad ends up empty.
        item = std::move(own);
    }
    if (loi_) {
        if (const auto handle = loi_->pAudioRef()) {
            handle->stop();
        }
    }
    loi_ = std::move(item);
    // Until the new handle's address is stored below, no notice matches this pad, so late ones
    // from the old sound are ignored.
    handleId_.store(nullptr);
    if (loi_ && !loi_->pAudioRef()) {
        auto handle = DJAudioRef::initWithFile(loi_->path(), false);
        loi_->setPAudioRef(handle);
    }
    if (loi_) {
        if (const auto handle = loi_->pAudioRef()) {
            handleId_.store(handle.get());
        }
    }
    renderWaveform();
    update();
}

// For a default sound or an empty pad both keys are removed, so setSavedSamples finds no path at
// the next start and chooses the default.
void TWSamplePadItemView::saveLoiPref() {
    UserDefaults& defaults = UserDefaults::standard();
    const std::string pathKey = samplePadKey(pref_savedSamplePathBase, index_);
    const std::string nameKey = samplePadKey(pref_savedSampleNameBase, index_);
    if (isDefaultLOI_ || !loi_) {
        defaults.remove(pathKey);
        defaults.remove(nameKey);
        return;
    }
    defaults.set(pathKey, loi_->path());
    defaults.set(nameKey, loi_->name());
}

void TWSamplePadItemView::restoreDefaultLOI() {
    const DefaultSample& sample = kDefaultSamples[std::size_t(index_)];
    const std::filesystem::path path = defaultSamplesFolder() / sample.file;
    auto item = TWLibraryOutlineItem::itemWithPath(path.string());
    if (item) {
        item->setName(sample.name);
    } else {
        QYLogLevel(kQYLogLevelWarning, "Sample pad %d: default sound missing: %s\n", index_, path.c_str());
    }
    // Called even with a null item, so a missing default empties the pad instead of leaving the
    // old sound under the default flag.
    setLOI(std::move(item));
    isDefaultLOI_ = true;
    saveLoiPref();
}

void TWSamplePadItemView::menuLoadFile() {
    FilePanelOptions options;
    options.title = "Load Sample Pad Audio File";
    options.prompt = "Choose";
    // Where sounds usually are, showing the files a pad can play.
    options.startDirectory = chooserStartFolder({}, Paths::musicDir());
    options.allowedFileTypes = Utils::supportedAudioFiles();
    options.allowedFileTypesName = kSamplePadFileTypesName;
    options.allowsOtherFileTypes = true;
    const auto chosen = UserDialogs::openPanel(options);
    // The panel lets the user pick other file types, so the type is checked again. A cancelled
    // panel or a refused file leaves the pad and its settings as they were.
    if (!chosen || !Utils::isSupportedAudioType(chosen->string())) {
        return;
    }
    auto item = TWLibraryOutlineItem::itemWithPath(chosen->string());
    if (!item || !playableOrExplained(item->path())) {
        return;
    }
    setLOI(std::move(item));
    isDefaultLOI_ = false;
    saveLoiPref();
}

// A quick test while dragging: one suitable entry is enough. For files only the type is checked
// here; performDrop looks at length and playability, so an accepted drag can still be refused.
bool TWSamplePadItemView::canAcceptDrop(const QMimeData& data) const {
    const float limit = float(pref_maxSFXPlayerTrackLength.get());
    if (data.hasFormat(QString::fromLatin1(TWLibraryOutlineItem::kDraggingPasteboardType))) {
        const auto items = TWLibraryOutlineItem::draggedItems();
        if (!items) {
            return false;
        }
        for (const auto& item : *items) {
            if (item && fitsSamplePadLimit(item->estimatedTimeLength(), limit)) {
                return true;
            }
        }
        return false;
    }
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile() && Utils::isSupportedAudioType(url.toLocalFile().toStdString())) {
            return true;
        }
    }
    return false;
}

// Takes the first entry that fits. Only that one is tested for playability; if it fails, later
// entries are not tried.
bool TWSamplePadItemView::performDrop(const QMimeData& data) {
    const float limit = float(pref_maxSFXPlayerTrackLength.get());
    TWLibraryOutlineItem::Ptr chosen;
    if (data.hasFormat(QString::fromLatin1(TWLibraryOutlineItem::kDraggingPasteboardType))) {
        // The first dragged item within the length limit, as the drag was accepted for.
        if (const auto items = TWLibraryOutlineItem::draggedItems()) {
            for (const auto& item : *items) {
                if (item && fitsSamplePadLimit(item->estimatedTimeLength(), limit)) {
                    chosen = item;
                    break;
                }
            }
        }
    } else {
        for (const QUrl& url : data.urls()) {
            const std::string path = url.toLocalFile().toStdString();
            if (!url.isLocalFile() || !Utils::isSupportedAudioType(path)) {
                continue;
            }
            auto item = TWLibraryOutlineItem::itemWithPath(path);
            if (item && fitsSamplePadLimit(item->estimatedTimeLength(), limit)) {
                chosen = std::move(item);
                break;
            }
        }
    }
    // A file the engine cannot play would silence the pad for good (the
    // choice is remembered): the pad keeps its sound and its setting.
    if (!chosen || !playableOrExplained(chosen->path())) {
        return false;
    }
    // A dragged item may already have a handle in use on a deck; setLOI then replaces it with a
    // separate item of the same file.
    setLOI(std::move(chosen));
    isDefaultLOI_ = false;
    saveLoiPref();
    return true;
}

// The pad image and the waveform are both drawn into this rectangle, which keeps them aligned at
// any widget shape.
Rect TWSamplePadItemView::waveformAreaRect() const {
    const QSizeF image = padImageSize();
    return Utils::proportionallyFitSize(Size{image.width(), image.height()},
                                        Rect{0, 0, double(width()), double(height())});
}

// Draws the waveform into an image that paintEvent reuses, so it must be called again when the
// sound, its loaded size or the widget's size changes. Without a handle or any area the image is
// cleared.
void TWSamplePadItemView::renderWaveform() {
    const auto handle = loi_ ? loi_->pAudioRef() : nullptr;
    if (!handle) {
        waveform_ = QImage();
        return;
    }
    const Rect area = waveformAreaRect();
    const int w = int(area.width);
    const int h = int(area.height);
    if (w <= 0 || h <= 0) {
        waveform_ = QImage();
        return;
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // One value is asked for each pixel column; fewer may come back, which the loop below allows
    // for.
    const std::vector<float> means = handle->getMeanValues(w);
    if (!means.empty()) {
        double sum = 0.0;
        for (float v : means) {
            sum += v;
        }
        const double average = sum / double(means.size());
        // Scales the bars so that an average value reaches half height, whatever the loudness.
        // With an average of 0.1 the scale is 5, and a value of 0.3 would reach 1.5 and is cut to
        // 1. A silent file keeps scale 1.
        const double scale = average > 0.0 ? 0.5 / average : 1.0;
        const double half = float(h * 0.5);
        QPainter painter(&image);
        for (int i = 0; i < w && i < int(means.size()); ++i) {
            double v = means[std::size_t(i)];
            // Written as a negation so that NaN is skipped along with zero.
            if (!(v > 0.0)) {
                continue;
            }
            v = std::min(1.0, v * scale);
            const double extent = v * half;
            // y-up: one bar above the centre line, one below, both fading outwards.
            for (int side : {1, -1}) {
                // Image y grows downwards, so side 1 runs to the smaller y. With h 100 and v 0.4
                // the extent is 20: the upper bar covers 30 to 50, the lower one 50 to 70.
                const QPointF from(i, half);
                const QPointF to(i, half - side * extent);
                QLinearGradient fade(from, to);
                for (const auto& [at, alpha] : samplePadGradientStops(float(v))) {
                    fade.setColorAt(at, QColor::fromRgbF(0, 0, 0, float(alpha)));
                }
                const QRectF bar =
                    side > 0 ? QRectF(i, half - extent, 1, extent) : QRectF(i, half, 1, extent);
                painter.fillRect(bar, fade);
            }
        }
    }
    waveform_ = image;
}

// A held pad is active even without a sound. The position test makes a sound that has reached its
// end count as finished even if the handle still reports playing.
bool TWSamplePadItemView::isActive() const {
    if (isPressed_) {
        return true;
    }
    const auto handle = loi_ ? loi_->pAudioRef() : nullptr;
    return handle && handle->isPlaying() && handle->currentTimePos() < handle->timeLength();
}

void TWSamplePadItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QImage image = imageNamed(isActive() ? kPadActiveImage : kPadImage);
    const Rect fitted = waveformAreaRect();
    const QRectF area = toQtRect(fitted, height());
    drawImageInRect(painter, image, area);
    if (!waveform_.isNull()) {
        painter.drawImage(area, waveform_);
    }
    if (loi_) {
        const QString name = QString::fromStdString(loi_->name());
        // For a pad 50 high the text size is 10 and its box is 14 high, starting at y 18.
        const double size = float(height() * 0.2);
        const QRectF text(0, std::floor((height() - (size + 4)) / 2), width(), size + 4);
        painter.setFont(applicationFontInViewPoints(size, true));
        painter.setPen(QColor(0, 0, 0));
        // The black copy one unit lower goes first, as a shadow under the white name.
        painter.drawText(text.translated(0, 1), Qt::AlignCenter, name);
        painter.setPen(QColor(255, 255, 255));
        painter.drawText(text, Qt::AlignCenter, name);
    }
}

void TWSamplePadItemView::resizeEvent(QResizeEvent*) {
    renderWaveform();
}

// The sound starts on the press, not the release; pressing a playing pad restarts it from the
// beginning.
void TWSamplePadItemView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    wasMouseDownInButton_ = true;
    isPressed_ = true;
    const auto handle = loi_ ? loi_->pAudioRef() : nullptr;
    if (handle) {
        // Read before the seek: afterwards the position is 0, and a finished sound whose handle
        // still reports playing would look alive and not be started.
        const bool alreadyPlaying = handle->isPlaying() && handle->currentTimePos() < handle->timeLength();
        handle->setTrackTimePosition(0.0f);
        if (!alreadyPlaying) {
            handle->play();
        }
        mouseDownTime_ = Clock::current().monotonicSeconds();
    }
    update();
}

// Dragging off the pad and back only changes how it looks; the sound plays on.
void TWSamplePadItemView::mouseMoveEvent(QMouseEvent* event) {
    if (!wasMouseDownInButton_) {
        return;
    }
    const bool inside = rect().contains(event->position().toPoint());
    if (inside != isPressed_) {
        isPressed_ = inside;
        update();
    }
}

void TWSamplePadItemView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const bool inside = rect().contains(event->position().toPoint());
    const auto handle = loi_ ? loi_->pAudioRef() : nullptr;
    // A short click lets the sound play to its end, while a press held for at least
    // kSamplePadHoldSeconds stops it on release. Releasing outside the pad leaves it playing.
    if (wasMouseDownInButton_ && inside && handle && handle->isPlaying() &&
        Clock::current().monotonicSeconds() - mouseDownTime_ >= kSamplePadHoldSeconds) {
        handle->stop();
    }
    wasMouseDownInButton_ = false;
    isPressed_ = false;
    update();
}

void TWSamplePadItemView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Load sample from file..."), [this] { menuLoadFile(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Restore default sample"), [this] { restoreDefaultLOI(); });
    menu.exec(event->globalPos());
}

void TWSamplePadItemView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && canAcceptDrop(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TWSamplePadItemView::dropEvent(QDropEvent* event) {
    if (event->mimeData() && performDrop(*event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// --- the pad grid --------------------------------------------------------------------

TWSamplePadView::TWSamplePadView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("samplePad"));
    // With this as the timer's context, Qt drops the call if the grid is destroyed first.
    QTimer::singleShot(int(kSetupDelaySeconds * 1000), this, [this] { postSetup(); });
}

// Makes the pads once; a second call finds them and returns.
void TWSamplePadView::postSetup() {
    if (!pads_.empty()) {
        return;
    }
    for (int i = 0; i < kSamplePadCount; ++i) {
        // The grid owns the pads as their Qt parent; pads_ only points to them.
        auto* pad = new TWSamplePadItemView(i, this);
        pads_.push_back(pad);
        // Qt keeps a child hidden when it is added to a parent that is already visible.
        pad->show();
    }
    setSavedSamples();
    resizeSubviewPads();
}

// Gives each pad its remembered sound if the file exists, has a supported type and can be played.
// Otherwise the default is used, and restoreDefaultLOI also erases the remembered path and name.
void TWSamplePadView::setSavedSamples() {
    const UserDefaults& defaults = UserDefaults::standard();
    for (TWSamplePadItemView* pad : pads_) {
        const int i = pad->index();
        std::string path = defaults.stringForKey(samplePadKey(pref_savedSamplePathBase, i));
        std::error_code error;
        if (path.empty() || !std::filesystem::is_regular_file(path, error) ||
            !Utils::isSupportedAudioType(path)) {
            path.clear();
        }
        auto item = path.empty() ? nullptr : TWLibraryOutlineItem::itemWithPath(path);
        // Asks the engine directly, so a bad remembered file is only logged and no alert appears
        // at start.
        if (item && DJAudioRef::checkIfFileIsPlayable(path) != 0) {
            QYLogLevel(kQYLogLevelWarning, "Sample pad %d: remembered sound cannot be played: %s\n", i, path.c_str());
            item = nullptr;
        }
        if (!item) {
            writeDefaultSample(i, defaultSamplesFolder() / kDefaultSamples[std::size_t(i)].file);
            pad->restoreDefaultLOI();
            continue;
        }
        const std::string name = defaults.stringForKey(samplePadKey(pref_savedSampleNameBase, i));
        if (!name.empty()) {
            item->setName(name);
        }
        pad->setLOI(std::move(item));
    }
}

// Does nothing until postSetup has made the pads, which is why postSetup calls it itself.
void TWSamplePadView::resizeSubviewPads() {
    const Size size{double(width()), double(height())};
    for (TWSamplePadItemView* pad : pads_) {
        pad->setGeometry(toQtRect(samplePadFrame(pad->index(), size), size.height).toRect());
    }
}

void TWSamplePadView::resizeEvent(QResizeEvent*) {
    resizeSubviewPads();
}

} // namespace tw

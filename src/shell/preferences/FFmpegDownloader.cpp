/*
 * Fetches the decoder archive, checks it and unpacks it into the application data folder, with a
 * small window to show progress. downloadFFMpegIfNeeded either reports setup as done or creates
 * the shared instance with its window. A press on the button runs the preliminary checks on the
 * main thread and then starts a worker thread for transfer, checksum and unpacking. The worker
 * touches no widget: it posts steps to the main thread, which update the window and lead to the
 * Continue or the Retry state.
 */
#include "shell/preferences/FFmpegDownloader.h"

#include "QYCrashAndUpdate/QYHttp.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "shell/shared/AppCommands.h"
#include "shell/preferences/SafeArchive.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw {
namespace {

constexpr int kProgressMaximum = 100;
constexpr double kShowDelaySeconds = 0.2;
// Both delays count from the same call, so the window comes to the front about 0.2 seconds after
// it is shown.
constexpr double kFrontDelaySeconds = 0.4;

std::unique_ptr<FFmpegDownloader>& instance() {
    static std::unique_ptr<FFmpegDownloader> shared;
    return shared;
}

std::function<void()>& unpackObserver() {
    static std::function<void()> observer;
    return observer;
}

} // namespace

std::filesystem::path FFmpegDownloader::FFmpegLocalPath() {
    return Paths::appDataDir() / "ffmpeg";
}

bool FFmpegDownloader::ffmpegIsInstalled() {
    // The error_code overload does not throw; a path that cannot be examined counts as not
    // installed.
    std::error_code ec;
    return std::filesystem::exists(FFmpegLocalPath(), ec);
}

void FFmpegDownloader::downloadFFMpegIfNeeded() {
    if (ffmpegIsInstalled()) {
        QYLogLevel(kQYLogLevelNotice, "ffmpeg is located: %s", FFmpegLocalPath().c_str());
        if (AppCommands* delegate = AppCommands::current()) {
            delegate->finishSetup();
        }
        return;
    }
    if (!instance()) {
        instance() = std::make_unique<FFmpegDownloader>();
    }
    // The instance may be released before a delay ends, so both steps look it up again instead of
    // holding a pointer.
    MainThread::postDelayed(
        [] {
            if (instance() && instance()->window()) {
                instance()->window()->show();
            }
        },
        kShowDelaySeconds);
    MainThread::postDelayed(
        [] {
            if (instance() && instance()->window()) {
                instance()->window()->raise();
                instance()->window()->activateWindow();
            }
        },
        kFrontDelaySeconds);
}

FFmpegDownloader* FFmpegDownloader::sharedInstance() {
    return instance().get();
}

void FFmpegDownloader::releaseSharedInstance() {
    instance().reset();
}

FFmpegDownloader::FFmpegDownloader() : ffmpegLocalTargetFilePath_(FFmpegLocalPath()) {
    // No parent owns this window, so the destructor deletes it together with the buttons, whose
    // handlers capture this.
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(QStringLiteral("Decoder Download"));
    auto* layout = new QVBoxLayout(window_);
    auto* intro = new QLabel(QStringLiteral("Tarnwave needs the FFmpeg decoder to read your music. "
                                            "Click Download to fetch it now."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    progress_ = new QProgressBar;
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(0);
    layout->addWidget(progress_);
    status_ = new QLabel;
    status_->hide();
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    quit_ = new QPushButton(QStringLiteral("Quit"));
    accept_ = new QPushButton(QStringLiteral("Download"));
    accept_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(quit_);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);
    QObject::connect(accept_, &QPushButton::clicked, [this] { btn_acceptPressed(); });
    QObject::connect(quit_, &QPushButton::clicked, [this] { btn_quitPressed(); });
}

FFmpegDownloader::~FFmpegDownloader() {
    // Cancelling comes first, or the join would wait for the whole transfer. SafeArchive::install
    // is not given the flag, so unpacking already under way is waited for.
    cancel_->store(true);
    joinTransfer();
    if (window_) {
        delete window_.data();
    }
}

void FFmpegDownloader::joinTransfer() {
    // A thread that has finished still needs joining: destroying or reassigning a joinable
    // std::thread ends the program.
    if (transfer_.joinable()) {
        transfer_.join();
    }
}

void FFmpegDownloader::btn_acceptPressed() {
    // After a successful download the same button reads Continue and finishes the setup instead of
    // starting a transfer.
    if (hasFinishedDownload_) {
        window_->close();
        if (AppCommands* delegate = AppCommands::current()) {
            delegate->finishSetup();
        }
        return;
    }
    // Disabled before the start, because beginDownloadingFFMpeg can fail at once and then enables
    // the button again through afterDownloadFailed. While disabled, it cannot start a second
    // transfer.
    accept_->setEnabled(false);
    status_->show();
    beginDownloadingFFMpeg();
}

void FFmpegDownloader::btn_quitPressed() {
    if (AppCommands* delegate = AppCommands::current()) {
        delegate->requestTermination();
    }
}

void FFmpegDownloader::beginDownloadingFFMpeg() {
    const std::filesystem::path folder = ffmpegLocalTargetFilePath_.parent_path();
    QYLogLevel(kQYLogLevelNotice, "target directory = %s", folder.c_str());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        afterDownloadFailed(QStringLiteral("Could not create the folder %1.").arg(QString::fromStdString(folder)));
        return;
    }
    // Both values are required: without a checksum the archive could not be verified, so no
    // request is made.
    const auto url = QYMainBundle::stringForKey(kArchiveURLKey);
    const auto checksum = QYMainBundle::stringForKey(kArchiveSHA256Key);
    if (!url || !checksum) {
        QYLogLevel(kQYLogLevelWarning, "FFMPEG binary download failed: no download address and checksum are set.");
        afterDownloadFailed(QStringLiteral("The decoder cannot be downloaded: no download address is set."));
        return;
    }
    if (const auto refusal = QYHttpUrlRefusal(*url)) {
        QYLogLevel(kQYLogLevelWarning, "FFMPEG binary download failed: %s", refusal->c_str());
        afterDownloadFailed(QStringLiteral("The decoder cannot be downloaded: the address is not a secure one."));
        return;
    }
    // The previous worker must be joined before transfer_ is assigned below, and before the flag
    // is cleared, so that it cannot miss a cancel.
    joinTransfer();
    cancel_->store(false);
    bytesReceived_ = 0;
    QYLogLevel(kQYLogLevelNotice, "FFMPEG binary download started.");
    auto cancel = cancel_;
    // Runs `step` on the main thread while this downloader lives.
    auto onMain = [this, watch = lifeline_.watch()](auto step) {
        MainThread::postTo(watch, [this, step = std::move(step)]() mutable { step(*this); });
    };
    // The worker gets copies of the values it needs. It carries this only inside onMain and does
    // not read the object's state from its own thread.
    transfer_ = std::thread([onMain, cancel, url = *url, checksum = *checksum,
                             folder = ffmpegLocalTargetFilePath_.parent_path(),
                             entry = ffmpegLocalTargetFilePath_.filename().string()] {
        QYHttpRequest request;
        request.url = url;
        request.maxResponseBytes = kMaxArchiveBytes;
        request.timeoutSeconds = 0;
        request.stallTimeoutSeconds = kStallTimeoutSeconds;
        request.maxRedirects = kMaxRedirects;
        request.progress = [onMain](std::uint64_t received, std::int64_t expected) {
            onMain([received, expected](FFmpegDownloader& d) { d.didReceiveData(received, expected); });
        };
        QYHttpResponse response = QYHttpPerform(request, cancel.get());
        if (!response.completed || response.status != 200) {
            // A completed reply with 404 reports "HTTP status 404"; an incomplete one passes on
            // the response's own error text.
            std::string error = response.completed ? "HTTP status " + std::to_string(response.status) : response.error;
            onMain([error = std::move(error)](FFmpegDownloader& d) { d.downloadDidFail(error); });
            return;
        }
        // Checking and unpacking up to the archive limit take seconds: here,
        // never on the main thread.
        onMain([](FFmpegDownloader& d) { d.didBeginUnpacking(); });
        if (unpackObserver()) {
            unpackObserver()();
        }
        Failure failure = Failure::None;
        // Verified before unpacking, so an archive that fails the check never reaches install.
        if (!SafeArchive::checksumMatches(response.body, checksum)) {
            QYLogLevel(kQYLogLevelWarning, "The downloaded decoder archive does not match its checksum.");
            failure = Failure::Checksum;
        } else {
            // Starting at -1 lets the first 0 through. Of 10000 bytes, 1 to 99 all give 0 and 100
            // gives 1, so the main thread gets a step only when the number changes.
            int shownPercent = -1;
            const auto progress = [&](std::uint64_t read, std::uint64_t total) {
                const int percent = total > 0 ? int(read * 100 / total) : 0;
                if (percent != shownPercent && !cancel->load()) {
                    shownPercent = percent;
                    onMain([read, total](FFmpegDownloader& d) { d.didUnpack(read, total); });
                }
            };
            if (const auto error = SafeArchive::install(response.body, folder, entry, progress)) {
                QYLogLevel(kQYLogLevelWarning, "Couldn't unzip: %s", error->c_str());
                failure = Failure::Unpacking;
            }
        }
        onMain([failure](FFmpegDownloader& d) { d.downloadDidFinish(failure); });
    });
}

void FFmpegDownloader::didReceiveData(std::uint64_t received, std::int64_t expected) {
    bytesReceived_ = received;
    if (expected < 0) {
        progress_->setRange(0, 0); // indeterminate, animated
        return;
    }
    // Set again in case an earlier call with an unknown length left the range at 0 to 0.
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(int(float(received) / float(expected) * 100.0f));
}

void FFmpegDownloader::didBeginUnpacking() {
    status_->setText(QStringLiteral("Extracting archive..."));
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(0);
}

void FFmpegDownloader::didUnpack(std::uint64_t read, std::uint64_t total) {
    // Multiplying first keeps the integer division useful: 1 of 3 gives 33, while dividing first
    // would give 0.
    progress_->setValue(total > 0 ? int(read * kProgressMaximum / total) : 0);
}

void FFmpegDownloader::downloadDidFail(const std::string& error) {
    QYLogLevel(kQYLogLevelWarning, "Download failed! Error - %s", error.c_str());
    // The technical text goes to the log; the window shows just the general message.
    afterDownloadFailed();
}

void FFmpegDownloader::downloadDidFinish(Failure failure) {
    switch (failure) {
    case Failure::Checksum:
        afterDownloadFailed(QStringLiteral("The download is damaged."));
        return;
    case Failure::Unpacking:
        status_->setText(QStringLiteral("Error extracting files."));
        afterDownloadFailed(QStringLiteral("Error extracting files."));
        return;
    case Failure::None:
        break;
    }
    QYLogLevel(kQYLogLevelNotice, "downloadDidFinish");
    status_->setText(QStringLiteral("Download complete!"));
    // Only Continue stays active from here, and hasFinishedDownload_ makes the next press finish
    // the setup instead of downloading again.
    quit_->setEnabled(false);
    accept_->setEnabled(true);
    accept_->setText(QStringLiteral("Continue"));
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(kProgressMaximum);
    hasFinishedDownload_ = true;
}

void FFmpegDownloader::setUnpackObserverForTesting(std::function<void()> observer) {
    // The observer runs on the worker thread, so set it before a download starts.
    unpackObserver() = std::move(observer);
}

void FFmpegDownloader::afterDownloadFailed(const QString& why) {
    // Returns to a state where the button starts a new attempt, since hasFinishedDownload_ is
    // still false. With a reason the text reads, for example, "Download failed! The download is
    // damaged."
    accept_->setEnabled(true);
    accept_->setText(QStringLiteral("Retry"));
    quit_->setEnabled(true);
    status_->show();
    status_->setText(why.isEmpty() ? QStringLiteral("Download failed!") : QStringLiteral("Download failed! ") + why);
}

} // namespace tw

#include "shell/preferences/FFmpegDownloader.h"

#include "QYCrashAndUpdate/QYHttp.h"
#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "shell/app/AppDelegate.h"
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
constexpr double kFrontDelaySeconds = 0.4;

std::unique_ptr<FFmpegDownloader>& instance() {
    static std::unique_ptr<FFmpegDownloader> shared;
    return shared;
}

} // namespace

std::filesystem::path FFmpegDownloader::FFmpegLocalPath() {
    return Paths::appDataDir() / "ffmpeg";
}

bool FFmpegDownloader::ffmpegIsInstalled() {
    std::error_code ec;
    return std::filesystem::exists(FFmpegLocalPath(), ec);
}

void FFmpegDownloader::downloadFFMpegIfNeeded() {
    if (ffmpegIsInstalled()) {
        QYLogLevel(kQYLogLevelStandardOutputOnly, "ffmpeg is located: %s", FFmpegLocalPath().c_str());
        if (AppDelegate* delegate = AppDelegate::sharedDelegate()) {
            delegate->finishSetup();
        }
        return;
    }
    if (!instance()) {
        instance() = std::make_unique<FFmpegDownloader>();
    }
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
    cancel_->store(true);
    joinTransfer();
    if (window_) {
        delete window_.data();
    }
}

void FFmpegDownloader::joinTransfer() {
    if (transfer_.joinable()) {
        transfer_.join();
    }
}

void FFmpegDownloader::btn_acceptPressed() {
    if (hasFinishedDownload_) {
        window_->close();
        if (AppDelegate* delegate = AppDelegate::sharedDelegate()) {
            delegate->finishSetup();
        }
        return;
    }
    accept_->setEnabled(false);
    status_->show();
    beginDownloadingFFMpeg();
}

void FFmpegDownloader::btn_quitPressed() {
    if (AppDelegate* delegate = AppDelegate::sharedDelegate()) {
        delegate->requestTermination();
    }
}

void FFmpegDownloader::beginDownloadingFFMpeg() {
    const std::filesystem::path folder = ffmpegLocalTargetFilePath_.parent_path();
    QYLogLevel(kQYLogLevelStandardOutputOnly, "target directory = %s", folder.c_str());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        afterDownloadFailed(QStringLiteral("Could not create the folder %1.").arg(QString::fromStdString(folder)));
        return;
    }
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
    joinTransfer();
    cancel_->store(false);
    bytesReceived_ = 0;
    QYLogLevel(kQYLogLevelStandardOutputOnly, "FFMPEG binary download started.");
    std::weak_ptr<int> alive = alive_;
    auto cancel = cancel_;
    transfer_ = std::thread([this, alive, cancel, request = QYHttpRequest{}, url = *url]() mutable {
        request.url = url;
        request.maxResponseBytes = kMaxArchiveBytes;
        request.timeoutSeconds = 0;
        request.stallTimeoutSeconds = kStallTimeoutSeconds;
        request.progress = [this, alive](std::uint64_t received, std::int64_t expected) {
            MainThread::post([this, alive, received, expected] {
                if (alive.lock()) {
                    didReceiveData(received, expected);
                }
            });
        };
        QYHttpResponse response = QYHttpPerform(request, cancel.get());
        MainThread::post([this, alive, response = std::move(response)]() mutable {
            if (!alive.lock()) {
                return;
            }
            if (response.completed && response.status == 200) {
                downloadDidFinish(std::move(response.body));
            } else {
                downloadDidFail(response.completed ? "HTTP status " + std::to_string(response.status)
                                                   : response.error);
            }
        });
    });
}

void FFmpegDownloader::didReceiveData(std::uint64_t received, std::int64_t expected) {
    bytesReceived_ = received;
    if (expected < 0) {
        progress_->setRange(0, 0); // indeterminate, animated
        return;
    }
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(int(float(received) / float(expected) * 100.0f));
}

void FFmpegDownloader::downloadDidFail(const std::string& error) {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Download failed! Error - %s", error.c_str());
    afterDownloadFailed();
}

void FFmpegDownloader::downloadDidFinish(std::string body) {
    status_->setText(QStringLiteral("Extracting archive..."));
    const auto checksum = QYMainBundle::stringForKey(kArchiveSHA256Key).value_or("");
    if (!SafeArchive::checksumMatches(body, checksum)) {
        QYLogLevel(kQYLogLevelWarning, "The downloaded decoder archive does not match its checksum.");
        afterDownloadFailed(QStringLiteral("The download is damaged."));
        return;
    }
    if (const auto error = SafeArchive::extract(body, ffmpegLocalTargetFilePath_.parent_path())) {
        QYLogLevel(kQYLogLevelWarning, "Couldn't unzip: %s", error->c_str());
        status_->setText(QStringLiteral("Error extracting files."));
        afterDownloadFailed(QStringLiteral("Error extracting files."));
        return;
    }
    QYLogLevel(kQYLogLevelStandardOutputOnly, "downloadDidFinish");
    status_->setText(QStringLiteral("Download complete!"));
    quit_->setEnabled(false);
    accept_->setEnabled(true);
    accept_->setText(QStringLiteral("Continue"));
    progress_->setRange(0, kProgressMaximum);
    progress_->setValue(kProgressMaximum);
    hasFinishedDownload_ = true;
}

void FFmpegDownloader::afterDownloadFailed(const QString& why) {
    accept_->setEnabled(true);
    accept_->setText(QStringLiteral("Retry"));
    quit_->setEnabled(true);
    status_->show();
    status_->setText(why.isEmpty() ? QStringLiteral("Download failed!") : QStringLiteral("Download failed! ") + why);
}

} // namespace tw

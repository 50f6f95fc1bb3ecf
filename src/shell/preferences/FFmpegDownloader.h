#pragma once

#include "platform/MainThread.h"

// FFmpegDownloader: fetches the decoder program as an archive, shows the
// progress, checks the archive's SHA-256 and unpacks it into the
// application's data folder, then lets the application finish its set-up.
// The program links its decoder, so nothing calls this window; it is
// complete and safe on its own:
//   - the archive's address and SHA-256 are settings of the build (the main
//     bundle's "TWDecoderArchiveURL" and "TWDecoderArchiveSHA256"), with no
//     built-in value: without both, the window says it cannot download;
//   - https only (plain http for a loopback host, for tests), redirects
//     followed to https addresses only;
//   - the checksum is checked before anything is unpacked, and unpacking
//     refuses entries that would leave the target folder;
//   - the archive is unpacked into a hidden folder beside the target and
//     moved into place only when whole, so a failed unpack never leaves a
//     decoder that counts as installed.
//
// Threads: main thread; the transfer, the checksum and the unpacking run on
// a worker thread of its own, which hands progress and the result back
// through MainThread.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tw {

class FFmpegDownloader {
public:
    static constexpr const char* kArchiveURLKey = "TWDecoderArchiveURL";
    static constexpr const char* kArchiveSHA256Key = "TWDecoderArchiveSHA256";
    static constexpr long kStallTimeoutSeconds = 15;
    static constexpr std::size_t kMaxArchiveBytes = std::size_t(512) << 20;
    static constexpr int kMaxRedirects = 5;

    // The application's data folder + "ffmpeg".
    static std::filesystem::path FFmpegLocalPath();
    static bool ffmpegIsInstalled();
    // Installed: finishes the set-up at once. Otherwise opens the window.
    static void downloadFFMpegIfNeeded();
    static FFmpegDownloader* sharedInstance();
    static void releaseSharedInstance();

    FFmpegDownloader();
    ~FFmpegDownloader();
    FFmpegDownloader(const FFmpegDownloader&) = delete;
    FFmpegDownloader& operator=(const FFmpegDownloader&) = delete;

    void btn_acceptPressed();
    void btn_quitPressed();
    void beginDownloadingFFMpeg();
    void afterDownloadFailed(const QString& why = QString());

    // Progress of the running transfer (main thread).
    void didReceiveData(std::uint64_t received, std::int64_t expected);
    // The archive has arrived; the worker checks and unpacks it.
    void didBeginUnpacking();
    void didUnpack(std::uint64_t read, std::uint64_t total);
    // Why the checked and unpacked archive is not installed; nothing when it is.
    enum class Failure { None, Checksum, Unpacking };
    void downloadDidFinish(Failure failure);
    void downloadDidFail(const std::string& error);

    // Tests: runs on the thread that checks and unpacks an archive.
    static void setUnpackObserverForTesting(std::function<void()> observer);

    QWidget* window() const { return window_.data(); }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* quitButton() const { return quit_; }
    QProgressBar* progressIndicator() const { return progress_; }
    QLabel* downloadingText() const { return status_; }
    bool hasFinishedDownload() const { return hasFinishedDownload_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    // Waits for a running transfer's thread (quit, tests).
    void joinTransfer();

private:
    std::filesystem::path ffmpegLocalTargetFilePath_;
    QPointer<QWidget> window_;
    QPushButton* accept_ = nullptr;
    QPushButton* quit_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    std::uint64_t bytesReceived_ = 0;
    bool hasFinishedDownload_ = false;
    std::thread transfer_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Identifies this downloader to results posted from its transfer.
    Lifeline lifeline_;
};

} // namespace tw

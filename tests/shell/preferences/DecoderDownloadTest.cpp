// The decoder download: the archive is checked against its checksum before
// anything is unpacked, unpacking never leaves the target folder, and the
// window walks through its states with a real transfer from a loopback server.

#include "shell/ShellTestSupport.h"

#include "QYCrashAndUpdate/LoopbackHttpServer.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/Paths.h"
#include "shell/preferences/FFmpegDownloader.h"
#include "shell/preferences/SafeArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace tw::test {
namespace {

// Builds small zip archives in memory and follows them through unpacking and the download window.
// The archive tests pass the bytes straight to SafeArchive. The window tests serve them from a
// loopback server, put its address and the expected checksum into the bundle's info dictionary,
// press the accept button and wait until it is enabled again. That dictionary, the shared
// downloader and the decoder's data folder outlive a single downloader, so the fixture resets the
// first two and some tests depend on the order of their cases. An entry with a link target is
// written as a link and its content is ignored.
struct ZipEntry {
    std::string name;
    std::string content;     // a file's bytes
    std::string linkTarget;  // non-empty: a symbolic link
};

// A zip archive of the entries, written with libarchive.
std::string makeZip(const std::vector<ZipEntry>& entries) {
    // The archive is written into this fixed block of 1 MiB, so the entries of a test must fit in
    // it together with the zip's own records.
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        // The name goes in just as given. That is what lets the tests build archives with "../" or
        // absolute names.
        archive_entry_set_pathname(entry, e.name.c_str());
        if (e.linkTarget.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // The size belongs to the entry's header, so it is set before the header is written
            // and the data follows after.
            archive_entry_set_size(entry, la_int64_t(e.content.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, e.linkTarget.c_str());
        }
        archive_write_header(a, entry);
        if (e.linkTarget.empty()) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's directory at the end of the data. Only after that does `used` cover
    // the whole archive.
    archive_write_close(a);
    archive_write_free(a);
    // The length is passed along because zip data contains zero bytes, at which a plain C string
    // would end.
    return std::string(buffer.data(), used);
}

// A file that can't be opened gives an empty string, so comparing with non-empty content also
// proves that the file exists. Links are followed.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SafeArchiveTest, ChecksumsAndEntryNames) {
    EXPECT_EQ(SafeArchive::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The digest may be written in capitals, as hexadecimal digits have no case.
    EXPECT_TRUE(SafeArchive::checksumMatches("abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
    EXPECT_FALSE(SafeArchive::checksumMatches("abd", SafeArchive::sha256Hex("abc")));
    // An empty checksum matches nothing, so a missing setting can't wave an archive through. The
    // next case has the right length but no hexadecimal digits.
    EXPECT_FALSE(SafeArchive::checksumMatches("abc", ""));
    EXPECT_FALSE(SafeArchive::checksumMatches("abc", std::string(64, 'g')));
    struct Case {
        const char* name;
        bool safe;
    };
    // Any ".." part is refused, even in "a/../b", which would end up inside the folder.
    // Backslashes count as separators too, while a leading "./" is harmless.
    for (const Case& c : {Case{"ffmpeg", true}, Case{"bin/ffmpeg", true}, Case{"./ffmpeg", true},
                          Case{"a/../b", false}, Case{"../ffmpeg", false}, Case{"/usr/bin/ffmpeg", false},
                          Case{"", false}, Case{"a\\..\\b", false}}) {
        EXPECT_EQ(SafeArchive::isSafeEntryName(c.name), c.safe) << c.name;
    }
}

TEST(SafeArchiveTest, UnpacksAPlainArchiveAndRefusesEntriesLeavingTheFolder) {
    TempDir dir("tarnwave-archive");
    // The target is one level below the temporary folder, so an entry "../escaped" would land
    // where the test can look for it. Nothing here creates the target beforehand.
    const auto target = dir.path() / "Tarnwave";
    EXPECT_EQ(SafeArchive::extract(makeZip({{"ffmpeg", "#!decoder", ""}, {"doc/README", "read me", ""},
                                            {"doc/link", "", "README"}}),
                                   target),
              std::nullopt);
    EXPECT_EQ(readFile(target / "ffmpeg"), "#!decoder");
    // Reading through the link shows that links staying inside the folder are kept and point to
    // the right file.
    EXPECT_EQ(readFile(target / "doc" / "link"), "read me");

    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        // For the two link cases this is the link itself, not the place it points to: the link
        // must not be created at all.
        const char* escapee; // a path (relative to dir) that must not exist afterwards
    };
    const Case cases[] = {
        {"dot-dot", {{"../escaped", "x", ""}}, "escaped"},
        {"absolute", {{(dir.path() / "absolute").string(), "x", ""}}, "absolute"},
        {"link out", {{"out", "", "../../outside"}}, "Tarnwave/out"},
        {"absolute link", {{"abs", "", "/etc/passwd"}}, "Tarnwave/abs"},
    };
    for (const Case& c : cases) {
        const auto error = SafeArchive::extract(makeZip(c.entries), target);
        EXPECT_TRUE(error.has_value()) << c.name;
        // symlink_status looks at the link without following it. A plain exists() would report a
        // dangling link as absent and miss a link that had been created.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / c.escapee))) << c.name;
    }
    EXPECT_TRUE(SafeArchive::extract("this is no archive", target).has_value());
}

class DecoderDownloadTest : public ShellTest {
protected:
    void TearDown() override {
        // The shared downloader goes first and then the settings it may read. The dictionary
        // serves the whole process, so an address left in it would reach the next test.
        FFmpegDownloader::releaseSharedInstance();
        QYMainBundle::setInfoDictionary(QYMainBundle::defaultInfoDictionary());
        ShellTest::TearDown();
    }
    static void configure(const std::string& url, const std::string& checksum) {
        // Starts from the current dictionary and replaces two keys, so the other entries stay as
        // they are.
        Value::Dictionary info = QYMainBundle::infoDictionary();
        info[FFmpegDownloader::kArchiveURLKey] = Value(url);
        info[FFmpegDownloader::kArchiveSHA256Key] = Value(checksum);
        QYMainBundle::setInfoDictionary(info);
    }
    // Presses Download and waits until the window has settled.
    bool download(FFmpegDownloader& downloader) {
        downloader.acceptButton()->click();
        // The accept button comes back after success and after failure alike, so a true result
        // says only that the attempt has ended. The pump runs what the worker posts to the main
        // thread; without it the window could not settle.
        return waitUntil([&] {
            mainThread_->pump();
            return downloader.acceptButton()->isEnabled();
        });
    }
};

TEST_F(DecoderDownloadTest, WithoutAnAddressItSaysItCannotDownload) {
    FFmpegDownloader downloader;
    ASSERT_TRUE(download(downloader));
    EXPECT_EQ(downloader.acceptButton()->text(), QStringLiteral("Retry"));
    EXPECT_TRUE(downloader.downloadingText()->text().contains(QStringLiteral("no download address")));
    EXPECT_FALSE(downloader.hasFinishedDownload());
}

TEST_F(DecoderDownloadTest, APlainHttpAddressElsewhereIsRefused) {
    // Names under .invalid are reserved and never resolve, so the test reaches no outside server
    // whatever the downloader does.
    configure("http://downloads.example.invalid/ffmpeg.zip", std::string(64, '0'));
    FFmpegDownloader downloader;
    ASSERT_TRUE(download(downloader));
    EXPECT_EQ(downloader.acceptButton()->text(), QStringLiteral("Retry"));
    EXPECT_FALSE(downloader.hasFinishedDownload());
}

TEST_F(DecoderDownloadTest, AGoodArchiveIsUnpackedAndADamagedOneIsNot) {
    const std::string zip = makeZip({{"ffmpeg", "#!decoder", ""}});
    LoopbackHttpServer server(200, zip);
    struct Case {
        const char* name;
        std::string checksum;
        bool installed;
    };
    // The wrong checksum has to come first. After the good case a decoder lies in the data folder,
    // and ffmpegIsInstalled() would be true for the failed one as well.
    const Case cases[] = {
        {"wrong checksum", SafeArchive::sha256Hex("something else"), false},
        {"right checksum", SafeArchive::sha256Hex(zip), true},
    };
    for (const Case& c : cases) {
        configure(server.url("/ffmpeg.zip"), c.checksum);
        FFmpegDownloader downloader;
        ASSERT_TRUE(download(downloader)) << c.name;
        EXPECT_EQ(downloader.hasFinishedDownload(), c.installed) << c.name;
        EXPECT_EQ(FFmpegDownloader::ffmpegIsInstalled(), c.installed) << c.name;
        // The whole archive arrives in both cases, so the first one fails on its checksum and not
        // on a broken transfer.
        EXPECT_EQ(downloader.bytesReceived(), zip.size()) << c.name;
        if (c.installed) {
            EXPECT_EQ(downloader.acceptButton()->text(), QStringLiteral("Continue"));
            EXPECT_FALSE(downloader.quitButton()->isEnabled());
            EXPECT_EQ(downloader.progressIndicator()->value(), 100);
            EXPECT_EQ(downloader.downloadingText()->text(), QStringLiteral("Download complete!"));
            EXPECT_EQ(readFile(FFmpegDownloader::FFmpegLocalPath()), "#!decoder");
        } else {
            EXPECT_EQ(downloader.acceptButton()->text(), QStringLiteral("Retry"));
            EXPECT_TRUE(downloader.quitButton()->isEnabled());
        }
    }
}

// Leftovers of an unpack in the data folder ("ffmpeg" itself, a hidden staging folder).
std::vector<std::string> dataFolderEntries() {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(FFmpegDownloader::FFmpegLocalPath().parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // Only what an archive of these tests can leave (other parts keep their own files here).
        if (name == "ffmpeg" || name == "readme.txt" || name == "LICENSE" || name.starts_with(".unpacking")) {
            names.push_back(name);
        }
    }
    return names;
}

TEST_F(DecoderDownloadTest, AFailedUnpackLeavesNothingThatCountsAsInstalled) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
    };
    // In the first case the order matters: the decoder is good and comes before the refused entry,
    // so a half-finished unpack would leave it behind.
    const Case cases[] = {
        // The decoder unpacks, then an entry is refused.
        {"refused after the decoder", {{"ffmpeg", "#!decoder", ""}, {"../escaped", "x", ""}}},
        {"no decoder in it", {{"readme.txt", "hello", ""}}},
    };
    for (const Case& c : cases) {
        const std::string zip = makeZip(c.entries);
        LoopbackHttpServer server(200, zip);
        // The checksum is the right one, so the failure must come from the unpacking step.
        configure(server.url("/ffmpeg.zip"), SafeArchive::sha256Hex(zip));
        FFmpegDownloader downloader;
        ASSERT_TRUE(download(downloader)) << c.name;
        EXPECT_FALSE(downloader.hasFinishedDownload()) << c.name;
        EXPECT_FALSE(FFmpegDownloader::ffmpegIsInstalled()) << c.name;
        EXPECT_EQ(downloader.acceptButton()->text(), QStringLiteral("Retry")) << c.name;
        EXPECT_EQ(downloader.downloadingText()->text(), QStringLiteral("Download failed! Error extracting files."))
            << c.name;
        // Neither an unpacked file nor the staging folder may remain, as a later start would take
        // a leftover "ffmpeg" for an installed decoder.
        EXPECT_TRUE(dataFolderEntries().empty()) << c.name << ": " << ::testing::PrintToString(dataFolderEntries());
    }
}

TEST_F(DecoderDownloadTest, TheArchiveIsCheckedAndUnpackedOffTheMainThreadThenMovedIntoPlace) {
    const std::string zip = makeZip({{"ffmpeg", "#!decoder", ""}, {"LICENSE", "lgpl", ""}});
    LoopbackHttpServer server(200, zip);
    configure(server.url("/ffmpeg.zip"), SafeArchive::sha256Hex(zip));
    std::thread::id unpacker;
    FFmpegDownloader::setUnpackObserverForTesting([&] { unpacker = std::this_thread::get_id(); });
    FFmpegDownloader downloader;
    // The result is kept and checked later, because a failing ASSERT returns at once. The observer
    // refers to a local variable and must be removed before that can happen.
    const bool settled = download(downloader);
    FFmpegDownloader::setUnpackObserverForTesting(nullptr);
    ASSERT_TRUE(settled);
    ASSERT_TRUE(downloader.hasFinishedDownload());
    // A default id stands for no thread, so this shows that the observer ran. The next check shows
    // that it ran away from the main thread.
    EXPECT_NE(unpacker, std::thread::id());
    EXPECT_NE(unpacker, std::this_thread::get_id());
    auto entries = dataFolderEntries();
    // A directory is listed in no fixed order. Capitals sort before small letters, hence LICENSE
    // first.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"LICENSE", "ffmpeg"})); // no staging folder left
}

TEST_F(DecoderDownloadTest, ARedirectIsFollowedToAnAllowedAddressOnly) {
    const std::string zip = makeZip({{"ffmpeg", "#!decoder", ""}});
    LoopbackHttpServer mirror(200, zip);
    LoopbackHttpServer moved(302, "");
    moved.addAnswerHeader("Location", mirror.url("/ffmpeg.zip"));
    // The checksum is that of the mirror's archive, as the redirect itself has an empty body.
    configure(moved.url("/ffmpeg.zip"), SafeArchive::sha256Hex(zip));
    {
        FFmpegDownloader downloader;
        ASSERT_TRUE(download(downloader));
        EXPECT_TRUE(downloader.hasFinishedDownload());
        EXPECT_EQ(readFile(FFmpegDownloader::FFmpegLocalPath()), "#!decoder");
    }
    // The first half installed a decoder. It has to go, or the last check would find it and fail
    // although the second download was refused.
    std::filesystem::remove(FFmpegDownloader::FFmpegLocalPath());
    LoopbackHttpServer outward(302, "");
    outward.addAnswerHeader("Location", "http://downloads.example.invalid/ffmpeg.zip");
    // The checksum would fit the archive, so the refusal rests on where the redirect leads.
    configure(outward.url("/ffmpeg.zip"), SafeArchive::sha256Hex(zip));
    FFmpegDownloader downloader;
    ASSERT_TRUE(download(downloader));
    EXPECT_FALSE(downloader.hasFinishedDownload());
    EXPECT_FALSE(FFmpegDownloader::ffmpegIsInstalled());
}

TEST_F(DecoderDownloadTest, AnInstalledDecoderOpensNoWindow) {
    std::filesystem::create_directories(FFmpegDownloader::FFmpegLocalPath().parent_path());
    // Any file at this path counts as installed here; its content is not a real decoder.
    std::ofstream(FFmpegDownloader::FFmpegLocalPath()) << "decoder";
    FFmpegDownloader::downloadFFMpegIfNeeded();
    EXPECT_EQ(FFmpegDownloader::sharedInstance(), nullptr);
}

TEST_F(DecoderDownloadTest, UnknownLengthShowsAnIndeterminateProgress) {
    FFmpegDownloader downloader;
    // -1 means that the server gave no length. A QProgressBar whose minimum and maximum are both 0
    // shows a busy bar instead of a percentage.
    downloader.didReceiveData(1000, -1);
    EXPECT_EQ(downloader.progressIndicator()->maximum(), 0);
    // The first figure is the total so far and not an addition: after 1000 and then 500 the count
    // is 500, and 500 of 1000 gives 50 percent. A known length also ends the busy state.
    downloader.didReceiveData(500, 1000);
    EXPECT_EQ(downloader.progressIndicator()->value(), 50);
    EXPECT_EQ(downloader.bytesReceived(), 500u);
}

} // namespace
} // namespace tw::test

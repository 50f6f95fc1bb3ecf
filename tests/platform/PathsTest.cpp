/*
 * Checks how base folders are found from the environment. An absolute XDG value wins; a relative
 * or empty one counts as unset and gives a folder under HOME. The music folder has a step in
 * between, the user-dirs.dirs file in the config folder, and HOME itself falls back to the
 * password database. Tests change variables and files between calls and expect new answers, so
 * Paths must look them up again and not keep earlier results.
 */
#include "platform/Paths.h"

#include "support/EnvOverride.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::EnvOverride;
using test::TempDir;

constexpr const char* kXdgVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                         "XDG_CACHE_HOME", "XDG_MUSIC_DIR"};

// HOME points into a temporary folder and every XDG variable is unset, so each
// test starts from the fallbacks; everything is put back afterwards.
class PathsTest : public ::testing::Test {
protected:
    PathsTest() : home_(temp_.path() / "home") {
        fs::create_directories(home_);
        set("HOME", home_.string());
        for (const char* name : kXdgVariables) {
            set(name, std::nullopt);
        }
    }

    void set(const char* name, std::optional<std::string> value) {
        // Held by pointer so that an override object stays in place when the vector grows.
        overrides_.push_back(std::make_unique<EnvOverride>(name, std::move(value)));
    }

    void writeUserDirs(const fs::path& configHome, const std::string& text) {
        fs::create_directories(configHome);
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before Paths reads the file. Opening it also truncates, so a second call replaces the
        // earlier text.
        std::ofstream(configHome / "user-dirs.dirs") << text;
    }

    // Must stay ahead of home_: members are initialized in declaration order, and home_ is built
    // from this folder's path.
    TempDir temp_;
    fs::path home_;
    std::vector<std::unique_ptr<EnvOverride>> overrides_;
};

// Ties a variable to the function that reads it and to its fallback, so that the tests below can
// run the same checks over all the roots.
struct Root {
    const char* variable;
    std::function<fs::path()> get;
    const char* underHome; // fallback, relative to HOME
};

const Root kRoots[] = {
    {"XDG_CONFIG_HOME", Paths::configHome, ".config"},    {"XDG_DATA_HOME", Paths::dataHome, ".local/share"},
    {"XDG_STATE_HOME", Paths::stateHome, ".local/state"}, {"XDG_CACHE_HOME", Paths::cacheHome, ".cache"},
    {"XDG_MUSIC_DIR", Paths::musicDir, "Music"},
};

TEST_F(PathsTest, EveryRootFallsBackUnderHome) {
    for (const Root& root : kRoots) {
        SCOPED_TRACE(root.variable);
        EXPECT_EQ(root.get(), home_ / root.underHome);
    }
}

TEST_F(PathsTest, EveryRootFollowsItsVariableWhenAbsolute) {
    for (const Root& root : kRoots) {
        SCOPED_TRACE(root.variable);
        // The variable's name is part of the folder, so a function that read another root's
        // variable would not match.
        const fs::path chosen = temp_.path() / (std::string("chosen-") + root.variable);
        {
            EnvOverride absolute(root.variable, chosen.string());
            EXPECT_EQ(root.get(), chosen);
        }
        // These values must be ignored, not resolved against the working directory.
        for (const char* ignored : {"relative/folder", "./here", ""}) {
            EnvOverride relative(root.variable, ignored);
            EXPECT_EQ(root.get(), home_ / root.underHome) << "value '" << ignored << "'";
        }
    }
}

TEST_F(PathsTest, AppFoldersLieUnderTheirRoots) {
    set("XDG_CONFIG_HOME", (temp_.path() / "config").string());
    set("XDG_DATA_HOME", (temp_.path() / "data").string());
    set("XDG_STATE_HOME", (temp_.path() / "state").string());
    set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
    EXPECT_EQ(Paths::appConfigDir(), temp_.path() / "config" / "Tarnwave");
    EXPECT_EQ(Paths::appDataDir(), temp_.path() / "data" / "Tarnwave");
    EXPECT_EQ(Paths::appStateDir(), temp_.path() / "state" / "Tarnwave");
    EXPECT_EQ(Paths::appCacheDir(), temp_.path() / "cache" / "Tarnwave");
}

TEST_F(PathsTest, MusicDirComesFromUserDirsFile) {
    struct Case {
        const char* file;
        const char* expectedUnderHome; // nullptr: expectedAbsolute
        const char* expectedAbsolute;
    };
    // Values may be quoted or bare, with escapes, a trailing slash, a CRLF ending or a comment
    // after them. $HOME is expanded as a whole name, so $HOMEX does not count. A relative path, an
    // empty value or an unclosed quote makes the line invalid, and an invalid line leaves an
    // earlier valid one in force.
    const Case cases[] = {
        {"XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", "Tunes", nullptr},
        {"# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"/srv/music\"\n",
         nullptr, "/srv/music"},
        {"XDG_MUSIC_DIR=\"$HOME\"\n", "", nullptr},
        {"XDG_MUSIC_DIR=\"$HOME/\"\n", "", nullptr},
        {"XDG_MUSIC_DIR=/srv/unquoted\n", nullptr, "/srv/unquoted"},
        {"XDG_MUSIC_DIR=\"/srv/slash/\"\n", nullptr, "/srv/slash"},
        {"XDG_MUSIC_DIR=\"/srv/crlf\"\r\n", nullptr, "/srv/crlf"},
        {"  XDG_MUSIC_DIR=\"$HOME/My \\\"Mix\\\" \\$Folder\"  # note\n", "My \"Mix\" $Folder", nullptr},
        // The file is shell syntax: the last valid assignment wins.
        {"XDG_MUSIC_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"$HOME/Second\"\n", "Second", nullptr},
        {"XDG_MUSIC_DIR=\"$HOME/First\"\nXDG_MUSIC_DIR=\"relative\"\n", "First", nullptr},
        // Not a valid music entry: the fallback applies.
        {"XDG_MUSIC_DIR=\"Tunes\"\n", "Music", nullptr},
        {"XDG_MUSIC_DIR=\"$HOMEX/Tunes\"\n", "Music", nullptr},
        {"XDG_MUSIC_DIR=\"$HOME/Tunes\n", "Music", nullptr},
        {"XDG_MUSIC_DIR=\"\"\n", "Music", nullptr},
        {"#XDG_MUSIC_DIR=\"/srv/music\"\n", "Music", nullptr},
        {"XDG_MUSIC_DIRS=\"/srv/music\"\n", "Music", nullptr},
        {"", "Music", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeUserDirs(home_ / ".config", c.file);
        // Joined as text because home_ / "" would end in a separator, and path comparison treats
        // that as a different path. An empty expectedUnderHome thus gives home itself, and "Tunes"
        // gives home/Tunes.
        const fs::path expected =
            c.expectedUnderHome
                ? fs::path(home_.string() + (*c.expectedUnderHome ? "/" : "") + c.expectedUnderHome)
                : fs::path(c.expectedAbsolute);
        EXPECT_EQ(Paths::musicDir(), expected);
    }
}

TEST_F(PathsTest, UserDirsFileIsReadFromConfigHomeAndTheVariableWins) {
    const fs::path configHome = temp_.path() / "elsewhere-config";
    // A decoy: once XDG_CONFIG_HOME points elsewhere, this file must no longer be read.
    writeUserDirs(home_ / ".config", "XDG_MUSIC_DIR=\"$HOME/FromDefaultConfig\"\n");
    writeUserDirs(configHome, "XDG_MUSIC_DIR=\"$HOME/FromChosenConfig\"\n");

    set("XDG_CONFIG_HOME", configHome.string());
    EXPECT_EQ(Paths::musicDir(), home_ / "FromChosenConfig");

    set("XDG_MUSIC_DIR", (temp_.path() / "music").string());
    EXPECT_EQ(Paths::musicDir(), temp_.path() / "music");
}

TEST_F(PathsTest, HomeFallsBackToThePasswordDatabase) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // Copied into a path at once, because getpwuid returns storage that a later call may
    // overwrite.
    const fs::path fromDatabase = pw->pw_dir;
    // An unset HOME and an empty one must behave alike.
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EnvOverride home("HOME", value);
        EXPECT_EQ(Paths::home(), fromDatabase);
        EXPECT_EQ(Paths::configHome(), fromDatabase / ".config");
    }
}

TEST_F(PathsTest, EnsureDirCreatesParentsAndReportsFailure) {
    const fs::path nested = temp_.path() / "a" / "b" / "c";
    EXPECT_TRUE(Paths::ensureDir(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // A folder that already exists counts as success, so callers may repeat the call.
    EXPECT_TRUE(Paths::ensureDir(nested));

    const fs::path file = temp_.path() / "plain-file";
    std::ofstream(file) << "x";
    // Something exists at this path but it is not a folder, so the answer must be false. The next
    // check puts the same plain file in the place of a parent.
    EXPECT_FALSE(Paths::ensureDir(file));
    EXPECT_FALSE(Paths::ensureDir(file / "child"));
}

} // namespace
} // namespace tw

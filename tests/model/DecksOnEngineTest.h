#pragma once

// The fixture of the tests that drive two real decks over the engine (manual
// audio backend): the decks are made on the test's manual main thread and let
// go of their tracks before the engine stops.

#include "DeckTestSupport.h"
#include "ModelTestSupport.h"

#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tw::test {

class DecksOnEngineTest : public EngineTest {
protected:
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

    void SetUp() override {
        EngineTest::SetUp();
        decks_.emplace(mainThread_);
    }
    void TearDown() override {
        if (decks_) {
            decks_->left->replaceLOI(nullptr, true);
            decks_->right->replaceLOI(nullptr, true);
        }
        decks_.reset();
        EngineTest::TearDown();
    }

    // A library item of its own file `name`: a copy of one two-second sine.
    ItemPtr item(const char* name) {
        static const TempDir sourceDir{"tarnwave-decks-source"};
        static const std::filesystem::path source = makeSineWav(sourceDir.path(), {}, "two-seconds.wav");
        const std::filesystem::path file = tmp_.path() / name;
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        return TWLibraryOutlineItem::itemWithPath(file.string());
    }
    TWDeckController& left() { return *decks_->left; }
    TWDeckController& right() { return *decks_->right; }

    TempDir tmp_{"tarnwave-decks"};
    std::optional<TwoDecks> decks_;
};

} // namespace tw::test

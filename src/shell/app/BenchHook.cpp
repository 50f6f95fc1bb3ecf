/*
 * Turns lines of text read from a FIFO into the calls that the window's own controls make. A
 * socket notifier collects bytes in the event loop, and each complete line goes to runCommand,
 * which splits it into words and acts on the first. Verbs for the queue, the library and the
 * window come first; what is left is taken as a deck verb whose second word names the side. A
 * command whose window, deck or panel is not there is dropped silently.
 */
#include "shell/app/BenchHook.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/widgets/TWPaneSwitcherButton.h"
#include "engine/api/DJAudioRef.h"
#include "model/AutoDJ.h"
#include "model/MainWindowService.h"
#include "model/TWLibraryOutlineItem.h"
#include "shell/library/TWLibraryActiveListVC.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/mainwindow/TWMiddlePanelVC.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tw {

namespace {

// Only "L" gives the left deck; "R" and any other word give the right one. Null while there is no
// main window, so the caller has to test it.
TWMiddleSidePanelVC* deckPanel(const QString& side) {
    TWMainWindowWC* main = TWMainWindowWC::sharedInstance();
    if (!main) {
        return nullptr;
    }
    return side == QLatin1String("L") ? &main->vc_middlePanel().vc_panelLeft()
                                      : &main->vc_middlePanel().vc_panelRight();
}

void runCommand(const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A blank line gives no words and ends here. Even autodj, which makes no use of its argument,
    // needs a second word to get past this check.
    if (words.size() < 2) {
        return;
    }
    const QString& verb = words[0];
    if (verb == QLatin1String("queue")) {
        // The words after the verb are joined again with spaces, so "queue /m/a b.wav" yields the
        // path "/m/a b.wav".
        const std::string path = words.mid(1).join(QLatin1Char(' ')).toStdString();
        if (const auto item = TWLibraryOutlineItem::itemWithPath(path)) {
            AutoDJ::sharedInstance().addItemToEnd(item);
        }
        return;
    }
    if (verb == QLatin1String("autodj")) {
        if (TWMainWindowWC* main = TWMainWindowWC::sharedInstance()) {
            TWLibraryActiveListVC& list = main->vc_bottomPanel().vc_playlistAndQueueManager().vc_activeList();
            // The button is clicked when there is one, so that its own handlers run; without it
            // the action is called directly.
            if (QPushButton* button = list.btn_autoPlay()) {
                button->click();
            } else {
                list.autoPlaySelected();
            }
        }
        return;
    }
    if (verb == QLatin1String("search")) {
        // Typed into the library's search field, a key at a time.
        if (TWMainWindowWC* main = TWMainWindowWC::sharedInstance()) {
            TWLibraryActiveListVC& list = main->vc_bottomPanel().vc_playlistAndQueueManager().vc_activeList();
            if (QLineEdit* field = list.searchField()) {
                const QString text = words.mid(1).join(QLatin1Char(' '));
                const QString typed = text == QLatin1String("-") ? QString() : text;
                field->clear();
                // "search abc" sets "a", then "ab", then "abc", so the field changes once for each
                // letter.
                for (qsizetype i = 1; i <= typed.size(); ++i) {
                    field->setText(typed.left(i));
                }
            }
        }
        return;
    }
    if (verb == QLatin1String("resize")) {
        if (TWMainWindowWC* main = TWMainWindowWC::sharedInstance(); main && main->window()) {
            main->window()->resize(words[1].toInt(), words[2].toInt());
        }
        return;
    }
    TWMiddleSidePanelVC* panel = deckPanel(words[1]);
    // A deck verb needs a side and an argument: "play L" alone does nothing.
    if (!panel || words.size() < 3) {
        return;
    }
    if (verb == QLatin1String("load")) {
        auto* view = dynamic_cast<TWMiddleSidePanelView*>(panel->view());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(words.mid(2).join(QLatin1Char(' ')))});
        if (view) {
            view->performDrop(data);
        }
    } else if (verb == QLatin1String("play")) {
        panel->setPlay(words[2] == QLatin1String("1"));
    } else if (verb == QLatin1String("cue")) {
        // The cue button's set press, then where the cue and the deck stand.
        const auto& deck = panel->deckController();
        const auto ref = deck ? deck->audioRef() : nullptr;
        if (ref) {
            const int cue = words[2].toInt();
            deck->markCueNow(cue);
            // markCueNow gets the cue's number counted from 1, cueTimeForNum an index from 0: "cue
            // L 2" marks cue 2 and reads back index 1.
            std::fprintf(stderr, "bench: cue %d of %s set at %.4f s; heard %.4f s, rendered %.4f s\n", cue,
                         qPrintable(words[1]), double(deck->cueTimeForNum(cue - 1)),
                         double(ref->currentTimePos()), double(ref->renderedTimePos()));
        }
    } else if (verb == QLatin1String("speed")) {
        // The deck's tempo set as a controller's fader sets it, one message a line.
        if (const auto& deck = panel->deckController()) {
            deck->setSpeed(words[2].toFloat());
            deck->notifyOfChange("speed");
        }
    } else if (verb == QLatin1String("page")) {
        if (TWPaneSwitcherButton* switcher = panel->btn_paneSwitcher()) {
            // The page goes into the switcher first, because the press handler below takes no
            // argument.
            switcher->setCurrentSelected(words[2].toInt());
            switcher->update();
            panel->segmentedCtrlPressed_TabSelection();
        }
    }
}

} // namespace

void installBenchHookIfAsked() {
    const char* path = std::getenv("TARNWAVE_BENCH_FIFO");
    if (!path || !*path) {
        return;
    }
    // Read and write, so the FIFO never reports an end when a writer closes it.
    const int fd = ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        QYLogLevel(kQYLogLevelWarning, "Cannot open the bench FIFO %s\n", path);
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    auto* pending = new std::string;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd, pending] {
        char buffer[512];
        // The descriptor is non-blocking, so the loop can empty the FIFO and stop when read
        // returns -1 instead of waiting.
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending->append(buffer, size_t(n));
        }
        // Only text that ends in a newline is run; the rest stays in pending for the next
        // activation. If "play L 1", a newline and "play R" arrive together, the first command
        // runs and "play R" waits for its remainder.
        for (std::size_t end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            runCommand(QString::fromStdString(pending->substr(0, end)).trimmed());
            pending->erase(0, end + 1);
        }
    });
}

} // namespace tw

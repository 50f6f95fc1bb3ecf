// Tarnwave: start-up, the event loop, and an orderly end.

#include "decks/displays/TWMainWaveform.h"
#include "decks/support/QtMainThreadDispatcher.h"
#include "decks/support/TWAnimationThread.h"
#include "model/UserDialogs.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/BenchHook.h"
#include "shell/app/DJApplication.h"
#include "shell/app/NoDisplayGuard.h"
#include "shell/app/SingleInstance.h"
#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/app/QtUserDialogs.h"
#include "shell/windows/TWReviewThisAppWC.h"

#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
    // A second start only brings the running window forward: it opens no
    // audio and writes no file.
    tw::SingleInstance instance;
    if (const auto start = instance.acquire(); start != tw::SingleInstance::Start::First) {
        std::fprintf(stderr, "%s\n", tw::SingleInstance::message(start).c_str());
        return start == tw::SingleInstance::Start::RaisedRunning ? 0 : 1;
    }
    tw::DJApplication::preferPlainEventLoop();
    std::optional<tw::NoDisplayGuard> noDisplay(std::in_place);
    tw::DJApplication app(argc, argv);
    noDisplay.reset();
    auto dispatcher = tw::QtMainThreadDispatcher::installForApplication();
    tw::TWAnimationThread::installShared();
    tw::UserDialogs::install(std::make_shared<tw::QtUserDialogs>());

    int status = 0;
    {
        tw::AppDelegate delegate(tw::AppStartServices::standard(), std::make_shared<tw::TWReviewThisAppPrompt>());
        delegate.setTerminate([] { QCoreApplication::exit(0); });
        // A termination signal ends the program without asking.
        app.setTerminationRequestHandler([&delegate] { delegate.terminateForSignal(); });
        delegate.awakeFromNib();
        instance.listen([&delegate] {
            tw::TWMainWindowWC* controller = tw::TWMainWindowWC::sharedInstance();
            if (!controller) {
                return;
            }
            QWidget* window = controller->window();
            delegate.applicationShouldHandleReopen(window->isVisible());
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
        });
        QTimer::singleShot(0, [&delegate] {
            delegate.applicationDidFinishLaunching();
            tw::installBenchHookIfAsked();
        });
        status = app.exec();
        // Every thread, timer and window goes while the dispatcher and the
        // application object still exist: the ticker first (its passes touch
        // views), then the services, the engine's output and the window.
        tw::TWAnimationThread::shutdownShared();
        // Background renders (the deck waveforms) end while their hand-over
        // to the main thread is still taken.
        tw::TWMainWaveform::waitForRenders();
        QThreadPool::globalInstance()->waitForDone();
        delegate.shutdown();
        instance.stopListening();
    }
    tw::UserDialogs::install(nullptr);
    dispatcher->shutdown();
    tw::MainThread::install(nullptr);
    return status;
}

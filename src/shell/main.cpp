// Tarnwave: start-up, the event loop, and an orderly end.

#include "decks/displays/TWMainWaveform.h"
#include "decks/support/QtMainThreadDispatcher.h"
#include "decks/support/TWAnimationThread.h"
#include "model/UserDialogs.h"
#include "shell/app/AppDelegate.h"
#include "shell/app/BenchHook.h"
#include "shell/app/DJApplication.h"
#include "shell/app/QtUserDialogs.h"
#include "shell/windows/TWReviewThisAppWC.h"

#include <QThreadPool>
#include <QTimer>

int main(int argc, char** argv) {
    tw::DJApplication::preferPlainEventLoop();
    tw::DJApplication app(argc, argv);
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
    }
    tw::UserDialogs::install(nullptr);
    dispatcher->shutdown();
    tw::MainThread::install(nullptr);
    return status;
}

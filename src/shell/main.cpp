// Placeholder start-up until the application shell exists: opens a window that
// says so, so that the set-up command has something to start.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tarnwave");
    QLabel label("Tarnwave\n\nThe application shell is not built yet.");
    label.setAlignment(Qt::AlignCenter);
    label.setWindowTitle("Tarnwave");
    label.resize(480, 200);
    label.show();
    return app.exec();
}

#pragma once

// TWTextToggleButton: a small on/off button drawn in code with a short
// label (the deck's "SYNC" and "LOCK"), lit while on. A click toggles the
// state and then sends the action; setting the state sends nothing.
//
// Threads: main thread only.

#include <QWidget>

#include <functional>

namespace tw {

class TWTextToggleButton : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(TWTextToggleButton*)>;
    explicit TWTextToggleButton(const QString& label, QWidget* parent = nullptr);
    int state() const { return on_ ? 1 : 0; }
    void setState(int state);
    void setAction(Action action) { action_ = std::move(action); }
    const QString& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString label_;
    bool on_ = false;
    bool pressed_ = false;
    Action action_;
};

} // namespace tw

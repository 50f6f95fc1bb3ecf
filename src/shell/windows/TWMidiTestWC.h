#pragma once

// TWMidiTestWC: the debug window that sends three raw bytes, typed as
// decimal numbers, to every connected MIDI controller and shows what it
// sent. The debug menu makes a new one for every use.
//
// Main thread only.

#include <QByteArray>
#include <QString>

#include <memory>

class QLineEdit;
class QPushButton;
class QWidget;

namespace tw {

class MIDIManager;

// The bytes as a data object describes itself: lower-case hexadecimal
// between angle brackets ("<b07f7f>").
QString midiDataDescription(const QByteArray& bytes);

class TWMidiTestWC {
public:
    // Sends through `manager`, or through the program's manager when null.
    explicit TWMidiTestWC(std::shared_ptr<MIDIManager> manager = nullptr);
    ~TWMidiTestWC();
    TWMidiTestWC(const TWMidiTestWC&) = delete;
    TWMidiTestWC& operator=(const TWMidiTestWC&) = delete;

    void showWindow();
    // The low 8 bits of each field's whole number, in order, to every listed device.
    void sendButton();

    QWidget* window() const { return window_.get(); }
    QLineEdit* tf_byte0() const { return tf_byte0_; }
    QLineEdit* tf_byte1() const { return tf_byte1_; }
    QLineEdit* tf_byte2() const { return tf_byte2_; }
    QLineEdit* tf_sendMessage() const { return tf_sendMessage_; }
    QPushButton* sendButtonWidget() const { return send_; }

private:
    std::shared_ptr<MIDIManager> manager_;
    std::unique_ptr<QWidget> window_;
    QLineEdit* tf_byte0_;
    QLineEdit* tf_byte1_;
    QLineEdit* tf_byte2_;
    QLineEdit* tf_sendMessage_;
    QPushButton* send_;
};

} // namespace tw

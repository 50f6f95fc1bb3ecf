/*
 * Turns three text fields into three bytes, shows them in hexadecimal and hands them to a
 * MIDIManager. A press of Send runs sendButton(), which reads the fields afresh each time. The
 * controller owns the window, and the window owns the fields and the button once the form layout
 * has taken them in.
 */
#include "shell/windows/TWMidiTestWC.h"

#include "controllers/MIDIManager.h"
#include "decks/support/Fonts.h"

#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <span>

namespace tw {

namespace {

// A field's whole number as a leading integer reads ("12abc" is 12; no digits: 0).
int leadingInteger(const QString& text) {
    // " -1x" is trimmed and cut to "-1". An empty field, a sign alone or a number too large for
    // long long fails to convert and gives 0.
    const QString trimmed = text.trimmed();
    int end = 0;
    if (end < trimmed.size() && (trimmed[end] == u'-' || trimmed[end] == u'+')) {
        ++end;
    }
    while (end < trimmed.size() && trimmed[end].isDigit()) {
        ++end;
    }
    bool ok = false;
    const long long value = trimmed.left(end).toLongLong(&ok);
    return ok ? int(value) : 0;
}

} // namespace

QString midiDataDescription(const QByteArray& bytes) {
    return QStringLiteral("<%1>").arg(QString::fromLatin1(bytes.toHex()));
}

TWMidiTestWC::TWMidiTestWC(std::shared_ptr<MIDIManager> manager)
    : manager_(std::move(manager)), window_(std::make_unique<QWidget>()), tf_byte0_(new QLineEdit),
      tf_byte1_(new QLineEdit), tf_byte2_(new QLineEdit), tf_sendMessage_(new QLineEdit),
      send_(new QPushButton(QStringLiteral("Send"))) {
    window_->setWindowTitle(QStringLiteral("MIDI Test"));
    window_->setFont(applicationFont(12.0));
    tf_sendMessage_->setReadOnly(true);
    auto* form = new QFormLayout(window_.get());
    form->addRow(QStringLiteral("Byte 1"), tf_byte0_);
    form->addRow(QStringLiteral("Byte 2"), tf_byte1_);
    form->addRow(QStringLiteral("Byte 3"), tf_byte2_);
    form->addRow(QString(), send_);
    form->addRow(QStringLiteral("Sent"), tf_sendMessage_);
    QObject::connect(send_, &QPushButton::clicked, [this] { sendButton(); });
    window_->resize(280, 180);
}

// Defined here, where QWidget is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TWMidiTestWC::~TWMidiTestWC() = default;

void TWMidiTestWC::showWindow() {
    window_->show();
    window_->raise();
}

void TWMidiTestWC::sendButton() {
    QByteArray bytes;
    for (QLineEdit* field : {tf_byte0_, tf_byte1_, tf_byte2_}) {
        // 300 becomes 300 & 0xFF = 44 and -1 becomes 255. A blank field still adds a 0, so the
        // message is always three bytes long.
        bytes.append(char(leadingInteger(field->text()) & 0xFF));
    }
    tf_sendMessage_->setText(midiDataDescription(bytes));
    // The shared manager is looked up at each press, not kept from construction.
    const std::shared_ptr<MIDIManager> manager = manager_ ? manager_ : MIDIManager::sharedManager();
    manager->testSendData(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

} // namespace tw

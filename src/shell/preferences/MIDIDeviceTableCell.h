#pragma once

// The rows of the MIDI device list: the row model (MIDIDeviceCellData), the
// small row view with the device's icon, name, maker and model and coloured
// status (MIDIDeviceTableCellVC), and the table cell that draws a row view
// into the table (MIDIDeviceTableCell, an item delegate: the row view is
// rendered off-screen for every row drawn and never becomes a child of the
// table).
//
// Main thread only.

#include "controllers/MidiBackend.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QMetaType>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

namespace tw {

class MIDIManager;

// One row. Rows are shared, not copied: a table may hold the same row in
// every column (std::shared_ptr).
class MIDIDeviceCellData {
public:
    static constexpr const char* kStatusOffline = "Offline";
    static constexpr const char* kStatusNotSupported = "Not Supported";
    static constexpr const char* kStatusConnected = "Connected";
    static constexpr const char* kStatusReady = "Ready to Connect";

    QImage image;
    QString name;
    QString maker;
    QString model;
    QString status;
    std::int64_t uid = 0;

    // A fresh row for each device the manager lists, with its status.
    static std::vector<std::shared_ptr<MIDIDeviceCellData>> rowsFromManager(MIDIManager& manager);
    // "Offline", else (supported) "Connected" or "Ready to Connect", else "Not Supported".
    static QString statusFor(const MidiDeviceProperties& device, bool connected);
};

using MIDIDeviceCellDataPtr = std::shared_ptr<MIDIDeviceCellData>;

// The row view: icon at the left, the name above the maker-and-model line,
// the status at the right.
class MIDIDeviceTableCellVC : public QWidget {
public:
    static constexpr int kRowHeight = 44;
    explicit MIDIDeviceTableCellVC(QWidget* parent = nullptr);

    QLabel* iv_image() const { return iv_image_; }
    QLabel* tf_name() const { return tf_name_; }
    QLabel* tf_makerModel() const { return tf_makerModel_; }
    QLabel* tf_status() const { return tf_status_; }

private:
    QLabel* iv_image_;
    QLabel* tf_name_;
    QLabel* tf_makerModel_;
    QLabel* tf_status_;
};

// Green for a device that can be used, red for every other status.
QColor midiStatusColor(const QString& status);
// "<maker> (Model: <model>)".
QString midiMakerModelText(const QString& maker, const QString& model);

class MIDIDeviceTableCell : public QStyledItemDelegate {
public:
    explicit MIDIDeviceTableCell(QObject* parent = nullptr);
    ~MIDIDeviceTableCell() override;

    // A row (a MIDIDeviceCellDataPtr in the QVariant) is shown; any other
    // value clears the row view. The value is not kept.
    void setObjectValue(const QVariant& value);
    void setupWithData(const MIDIDeviceCellData& data);
    // Renders the row view at the frame's size and draws it into the frame.
    void drawWithFrame(const QRect& frame, QPainter& painter);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    MIDIDeviceTableCellVC& vc() const { return *vc_; }

private:
    std::unique_ptr<MIDIDeviceTableCellVC> vc_;
};

} // namespace tw

Q_DECLARE_METATYPE(tw::MIDIDeviceCellDataPtr)

/*
 * Turns the MIDI manager's device list into row data and paints a row by filling one off-screen
 * widget and rendering it into an image. rowsFromManager reads the devices and fixes each row's
 * status text, and paint later takes a row back out of the model index under Qt::UserRole. It
 * passes through setObjectValue and setupWithData into the row view, then drawWithFrame copies the
 * view to the painter. The cell reuses that one view for whatever row it paints, so filling must
 * come right before drawing. The status text also decides the colour.
 */
#include "shell/preferences/MIDIDeviceTableCell.h"

#include "controllers/MIDIDevice.h"
#include "controllers/MIDIManager.h"
#include "decks/support/Fonts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tw {

namespace {

constexpr int kIconSide = 32;
const QColor kUsableGreen = QColor::fromRgbF(0.0f, 0.75f, 0.0f, 1.0f);
const QColor kUnusableRed = QColor::fromRgbF(0.75f, 0.0f, 0.0f, 1.0f);

} // namespace

QString MIDIDeviceCellData::statusFor(const MidiDeviceProperties& device, bool connected) {
    // A missing offline property counts as online. This test comes first, so an offline device
    // reads "Offline" even when its maker is supported or `connected` is true.
    if (device.offline.value_or(0) != 0) {
        return kStatusOffline;
    }
    if (MIDIDevice::supportsMaker(device.manufacturer.value_or(""), device.model.value_or(""))) {
        return connected ? kStatusConnected : kStatusReady;
    }
    return kStatusNotSupported;
}

std::vector<MIDIDeviceCellDataPtr> MIDIDeviceCellData::rowsFromManager(MIDIManager& manager) {
    std::vector<MIDIDeviceCellDataPtr> rows;
    for (const MidiDeviceProperties& device : manager.visibleDevices()) {
        auto row = std::make_shared<MIDIDeviceCellData>();
        row->name = QString::fromStdString(device.name.value_or(""));
        row->maker = QString::fromStdString(device.manufacturer.value_or(""));
        row->model = QString::fromStdString(device.model.value_or(""));
        // A device without a unique ID gets uid 0, and the connection lookup below then asks about
        // 0.
        row->uid = device.uniqueID.value_or(0);
        if (device.image) {
            row->image = QImage(QString::fromStdString(*device.image));
        }
        row->status = statusFor(device, manager.isDeviceConnected(row->uid));
        rows.push_back(std::move(row));
    }
    return rows;
}

QColor midiStatusColor(const QString& status) {
    // The colour is chosen by comparing text, so any status other than these two constants, an
    // empty one included, comes out red.
    const bool usable =
        status == MIDIDeviceCellData::kStatusReady || status == MIDIDeviceCellData::kStatusConnected;
    return usable ? kUsableGreen : kUnusableRed;
}

QString midiMakerModelText(const QString& maker, const QString& model) {
    // The two-argument arg() fills both places in one pass, so a maker name that itself contains
    // "%2" is not expanded again.
    return QStringLiteral("%1 (Model: %2)").arg(maker, model);
}

MIDIDeviceTableCellVC::MIDIDeviceTableCellVC(QWidget* parent)
    : QWidget(parent), iv_image_(new QLabel(this)), tf_name_(new QLabel(this)),
      tf_makerModel_(new QLabel(this)), tf_status_(new QLabel(this)) {
    // The view can be laid out and rendered without a window of its own appearing on the screen.
    setAttribute(Qt::WA_DontShowOnScreen);
    iv_image_->setFixedSize(kIconSide, kIconSide);
    iv_image_->setScaledContents(true);
    tf_name_->setFont(applicationFont(12.0, true));
    tf_makerModel_->setFont(applicationFont(10.0));
    tf_status_->setFont(applicationFont(11.0, true));
    tf_status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(tf_name_);
    texts->addWidget(tf_makerModel_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 8, 4);
    row->setSpacing(8);
    row->addWidget(iv_image_);
    row->addLayout(texts, 1);
    row->addWidget(tf_status_);
    resize(320, kRowHeight);
}

MIDIDeviceTableCell::MIDIDeviceTableCell(QObject* parent)
    : QStyledItemDelegate(parent), vc_(std::make_unique<MIDIDeviceTableCellVC>()) {
}

MIDIDeviceTableCell::~MIDIDeviceTableCell() = default;

// A null row pointer passes canConvert but fails the inner test, so it ends in the clearing branch
// as well. The clearing is needed because the view still holds the row painted before, which would
// otherwise show up in this one.
void MIDIDeviceTableCell::setObjectValue(const QVariant& value) {
    if (value.canConvert<MIDIDeviceCellDataPtr>()) {
        if (const MIDIDeviceCellDataPtr data = value.value<MIDIDeviceCellDataPtr>()) {
            setupWithData(*data);
            return;
        }
    }
    vc_->iv_image()->setPixmap(QPixmap());
    vc_->tf_name()->setText(QString());
    vc_->tf_makerModel()->setText(QString());
    vc_->tf_status()->setText(QString());
}

void MIDIDeviceTableCell::setupWithData(const MIDIDeviceCellData& data) {
    vc_->iv_image()->setPixmap(data.image.isNull() ? QPixmap() : QPixmap::fromImage(data.image));
    vc_->tf_name()->setText(data.name);
    vc_->tf_makerModel()->setText(midiMakerModelText(data.maker, data.model));
    vc_->tf_status()->setText(data.status);
    // The palette is copied, changed and set again; only the text colour differs from what the
    // label had.
    QPalette palette = vc_->tf_status()->palette();
    palette.setColor(QPalette::WindowText, midiStatusColor(data.status));
    vc_->tf_status()->setPalette(palette);
}

void MIDIDeviceTableCell::drawWithFrame(const QRect& frame, QPainter& painter) {
    if (frame.isEmpty()) {
        return;
    }
    vc_->resize(frame.size());
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The image is sized in device pixels: a frame of 320 by 44 at scale 2 needs 640 by 88.
    // Setting the ratio afterwards makes the drawing use 320 by 44 again, so text stays sharp on
    // dense screens.
    QImage image(frame.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage has undefined contents. Filling it with transparency, and rendering only the
    // child widgets, lets the selection background already painted show through.
    image.fill(Qt::transparent);
    vc_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.drawImage(frame.topLeft(), image);
}

void MIDIDeviceTableCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, QModelIndex()); // the selection background
    // The delegate interface makes paint const, while filling the view is not. The cell's own
    // members stay as they are; what changes is the widget behind vc_.
    auto* self = const_cast<MIDIDeviceTableCell*>(this);
    self->setObjectValue(index.data(Qt::UserRole));
    self->drawWithFrame(option.rect, *painter);
}

QSize MIDIDeviceTableCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {320, MIDIDeviceTableCellVC::kRowHeight};
}

} // namespace tw

/*
 * Keeps a list of dated error lines and shows it in a table window. The static functions go
 * through global(): addError() appends a line, shows the window and resets the model, after which
 * the table asks TableModel for its cells and TableModel asks the controller. The model holds no
 * data of its own, so a change to errorList_ has to be followed by reload() to appear. A column is
 * known by its identifier string, looked up from its position in kColumnIdentifiers.
 */
#include "shell/windows/ErrorWindowController.h"

#include "decks/support/DarkLook.h"

#include "decks/support/Fonts.h"
#include "platform/Clock.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QPalette>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cmath>

namespace tw {
namespace {

// Dates of the wall clock count from 2001-01-01 00:00 UTC.
constexpr qint64 kReferenceDateUnixSeconds = 978307200;

constexpr int kWindowWidth = 620;
constexpr int kWindowHeight = 320;
constexpr int kMoreColumnWidth = 28;
constexpr int kTimeColumnWidth = 96;
constexpr double kFontPoints = 10.5;

// A plain pointer, so no static destructor tears the widgets down at exit, when the QApplication
// may already be gone. The controller's destructor clears it.
ErrorWindowController* theGlobal = nullptr;

// Position is the column number: kColumnTitles and the header set-up in buildWindow() follow the
// same order, so a column moved here has to move there too.
const std::array<const char*, 3> kColumnIdentifiers{ErrorWindowController::kMoreColumn,
                                                    ErrorWindowController::kTimeColumn,
                                                    ErrorWindowController::kTitleColumn};
const std::array<const char*, 3> kColumnTitles{"", "Date", "Error"};

QDateTime now() {
    const double seconds = Clock::current().secondsSinceReferenceDate();
    const auto unixMilliseconds = static_cast<qint64>(std::llround((seconds + kReferenceDateUnixSeconds) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds);
}

QString shortDate(const QDateTime& dateTime) {
    return QLocale().toString(dateTime.date(), QLocale::ShortFormat);
}


} // namespace

QString stringForError(int /*type*/) {
    return QStringLiteral("Unknown error");
}

// Shows the controller's list; the controller answers every question.
class ErrorWindowController::TableModel : public QAbstractTableModel {
public:
    explicit TableModel(const ErrorWindowController& controller) : controller_(controller) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A valid parent is a cell, and cells of a table have no children, hence 0.
        return parent.isValid() ? 0 : controller_.numberOfRowsInTableView();
    }

    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(kColumnIdentifiers.size());
    }

    // The icon column answers only the decoration role and the other two only the display and
    // tool-tip roles. The tool tip repeats the cell's text, so a line elided in the table can
    // still be read in full.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) {
            return {};
        }
        const QString identifier = columnIdentifier(index.column());
        const bool iconColumn = identifier == QLatin1String(kMoreColumn);
        const bool textRole = role == Qt::DisplayRole || role == Qt::ToolTipRole;
        if ((iconColumn && role == Qt::DecorationRole) || (!iconColumn && textRole)) {
            return controller_.objectValueForTableColumn(identifier, index.row());
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(kColumnTitles.size())) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return QString::fromLatin1(kColumnTitles[static_cast<std::size_t>(section)]);
        }
        return {};
    }

    // Makes the attached view forget its rows and ask for the counts and cells again; the
    // selection is lost with it.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const ErrorWindowController& controller_;
};

ErrorWindowController& ErrorWindowController::global() {
    if (theGlobal == nullptr) {
        // Lives until the process ends (or until someone destroys it).
        theGlobal = new ErrorWindowController();
    }
    return *theGlobal;
}

void ErrorWindowController::addError(const QString& text) {
    addError(text, 0);
}

void ErrorWindowController::addError(const QString& text, int type) {
    ErrorWindowController& controller = global();
    controller.appendLine(text, type);
    show();
    controller.reload();
}

void ErrorWindowController::clearAll() {
    ErrorWindowController& controller = global();
    controller.errorList_.clear();
    controller.reload();
}

void ErrorWindowController::show() {
    QWidget* window = global().window();
    window->show();
    window->raise();
    window->activateWindow();
}

// Closing leaves the controller and its lines in place. Called before anything else, it first
// builds the controller through global() and then closes a window that was never shown.
void ErrorWindowController::hide() {
    global().window()->close();
}

ErrorWindowController::ErrorWindowController() : dateFormatter_(shortDate) {
    buildWindow();
}

// Only the controller that global() made clears theGlobal; one constructed separately leaves it
// alone. The model has no parent and must be deleted by hand, while the table lives until window_
// is destroyed after this body, so the table is detached from the model first.
ErrorWindowController::~ErrorWindowController() {
    if (theGlobal == this) {
        theGlobal = nullptr;
    }
    if (myTableView_ != nullptr) {
        myTableView_->setModel(nullptr);
    }
    delete model_;
}

void ErrorWindowController::buildWindow() {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
    window_->setWindowTitle(QStringLiteral("Errors"));
    window_->setPalette(darkPalette());
    window_->setAutoFillBackground(true);
    window_->setFont(applicationFont(kFontPoints));
    window_->resize(kWindowWidth, kWindowHeight);

    model_ = new TableModel(*this);
    myTableView_ = new QTableView(window_.get());
    // Has to come before the header calls below: sections 0 and 1 exist only once the model has
    // reported its columns.
    myTableView_->setModel(model_);
    myTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    myTableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    myTableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    myTableView_->setAlternatingRowColors(true);
    myTableView_->setShowGrid(false);
    myTableView_->setWordWrap(false);
    myTableView_->setTextElideMode(Qt::ElideRight);
    myTableView_->setIconSize(QSize(16, 16));
    myTableView_->setFrameShape(QFrame::NoFrame);
    myTableView_->verticalHeader()->hide();
    myTableView_->verticalHeader()->setDefaultSectionSize(22);
    QHeaderView* header = myTableView_->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(1, QHeaderView::Interactive);
    // The title column takes what is left: 620 - 28 - 96 = 496 pixels at the opening size, less
    // any scroll bar.
    header->setStretchLastSection(true);
    header->resizeSection(0, kMoreColumnWidth);
    header->resizeSection(1, kTimeColumnWidth);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(myTableView_);
}

// The date is turned into text now, so a formatter set later affects new lines only. An empty
// formatter gives an empty time; calling it would throw.
void ErrorWindowController::appendLine(const QString& text, int type) {
    errorList_.push_back(ErrorLine{text, dateFormatter_ ? dateFormatter_(now()) : QString(), type});
}

void ErrorWindowController::reload() {
    model_->reset();
}

int ErrorWindowController::numberOfRowsInTableView() const {
    return static_cast<int>(errorList_.size());
}

QVariant ErrorWindowController::objectValueForTableColumn(const QString& identifier, int row) const {
    if (row < 0 || row >= numberOfRowsInTableView()) {
        return {};
    }
    const ErrorLine& line = errorList_[static_cast<std::size_t>(row)];
    if (identifier == QLatin1String(kMoreColumn)) {
        // stringForError() returns text for every type, so in effect the type alone decides: 0 has
        // no icon, any other value, negative ones included, has one.
        if (line.type != 0 && !stringForError(line.type).isEmpty()) {
            QStyle* style = myTableView_ != nullptr ? myTableView_->style() : QApplication::style();
            return QVariant::fromValue(style->standardIcon(QStyle::SP_MessageBoxInformation));
        }
        return {};
    }
    if (identifier == QLatin1String(kTimeColumn)) {
        return line.time;
    }
    if (identifier == QLatin1String(kTitleColumn)) {
        return line.text;
    }
    return {};
}

// Column 1 gives "time"; -1 or 3 gives a null string, which matches no identifier and so yields an
// empty cell.
QString ErrorWindowController::columnIdentifier(int column) {
    if (column < 0 || column >= static_cast<int>(kColumnIdentifiers.size())) {
        return {};
    }
    return QString::fromLatin1(kColumnIdentifiers[static_cast<std::size_t>(column)]);
}

QWidget* ErrorWindowController::window() const {
    return window_.get();
}

QTableView* ErrorWindowController::tableView() const {
    return myTableView_;
}

} // namespace tw

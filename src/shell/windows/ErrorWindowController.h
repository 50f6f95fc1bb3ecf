#pragma once

// ErrorWindowController: a window that collects error lines and lists them,
// oldest first, in a table of three columns: "more" (an information icon
// for a line of a non-zero type), "time" (the date the line was added) and
// "title" (the text). Adding a line shows the window. Other parts reach it
// through the class functions, which act on the one controller made on
// first use; it lives until the process ends.
//
// Main thread only.

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QTableView;
class QWidget;

namespace tw {

struct ErrorLine {
    QString text;
    QString time;  // the formatted date the line was added
    int type = 0;  // 0: a plain line
};

// The description of an error type: "Unknown error" for every type.
QString stringForError(int type);

class ErrorWindowController {
public:
    using DateFormatter = std::function<QString(const QDateTime&)>;

    // The table's column identifiers, in column order.
    static constexpr const char* kMoreColumn = "more";
    static constexpr const char* kTimeColumn = "time";
    static constexpr const char* kTitleColumn = "title";

    // The controller, made (with its window, hidden) on first call.
    static ErrorWindowController& global();
    // Appends a line of type 0.
    static void addError(const QString& text);
    // Appends a line dated now (the installed Clock's wall time), shows the
    // window and reloads the table.
    static void addError(const QString& text, int type);
    // Empties the list and reloads the table.
    static void clearAll();
    static void show();
    static void hide();

    // Builds the window hidden, with an empty list and a short-date formatter
    // of the current locale. Destroying the controller that global() made
    // lets the next call make a new one.
    ErrorWindowController();
    ~ErrorWindowController();
    ErrorWindowController(const ErrorWindowController&) = delete;
    ErrorWindowController& operator=(const ErrorWindowController&) = delete;

    const std::vector<ErrorLine>& errors() const { return errorList_; }
    void reload();
    const DateFormatter& dateFormatter() const { return dateFormatter_; }
    void setDateFormatter(DateFormatter formatter) { dateFormatter_ = std::move(formatter); }

    // The table's data source.
    int numberOfRowsInTableView() const;
    // By the column's identifier: "more" the information icon (a QIcon) for
    // a line of a non-zero type whose description is not empty, "time" the
    // line's time, "title" its text; anything else (and a row out of range)
    // an empty QVariant.
    QVariant objectValueForTableColumn(const QString& identifier, int row) const;
    static QString columnIdentifier(int column);

    QWidget* window() const;
    QTableView* tableView() const;

private:
    class TableModel;

    void appendLine(const QString& text, int type);
    void buildWindow();

    std::vector<ErrorLine> errorList_;
    DateFormatter dateFormatter_;
    std::unique_ptr<QWidget> window_;
    QTableView* myTableView_ = nullptr;
    TableModel* model_ = nullptr;
};

} // namespace tw

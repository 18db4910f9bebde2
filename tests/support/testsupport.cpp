#include "support/testsupport.h"

#include "data/globals.h"
#include "form/unit1.h"
#include "platform/control_p.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <stdexcept>

ScriptedAnswerer::ScriptedAnswerer() : m_previous(dialogAnswerer()) { setDialogAnswerer(this); }
ScriptedAnswerer::~ScriptedAnswerer() { setDialogAnswerer(m_previous); }

int ScriptedAnswerer::messageBox(const MessageBoxCall &call)
{
    boxes.push_back(call);
    if (m_answers.empty())
        return IDOK;
    const int id = m_answers.front();
    m_answers.pop_front();
    return id;
}

std::optional<std::string> ScriptedAnswerer::fileDialog(const FileDialogCall &call)
{
    dialogs.push_back(call);
    if (m_files.empty())
        return std::nullopt;
    auto answer = m_files.front();
    m_files.pop_front();
    return answer;
}

int CursorAnswerer::messageBox(const MessageBoxCall &call)
{
    cursors.push_back(FORM1 ? FORM1->FORM->CURSOR() : 0);
    return ScriptedAnswerer::messageBox(call);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velotab-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void makeDatabase(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "error";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_close(db);
}

std::vector<std::string> queryColumn(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(stmt, 0);
        rows.emplace_back(text ? reinterpret_cast<const char *>(text) : "NULL");
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sharedFixture(const std::string &name)
{
    const std::string path = std::string(VELOTAB_SHARED_FIXTURES_DIR) + "/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

FormSession::FormSession(bool show)
{
    releaseDataAccess();
    NEWFORM1(m_form, nullptr);
    FORM1 = m_form;
    if (show) {
        m_form->FORM->SETVISIBLE(true);
        settle();
    }
}

FormSession::~FormSession()
{
    settle();
    TControl *window = m_form->FORM;
    window->FREE();
    FORM1 = nullptr;
    releaseDataAccess();
    settle();
}

void FormSession::settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

TControl *FormSession::topPanel() const
{
    auto panels = m_form->FORM->children();
    return panels.empty() ? nullptr : panels.front();
}

void FormSession::open(ScriptedAnswerer &dialogs, const std::string &path)
{
    dialogs.chooseFile(path);
    m_form->BUTTON1CLICK(m_form->BUTTON1);
    settle();
}

void FormSession::run(const std::string &sql)
{
    m_form->SQLCMD->SETCAPTION(sql);
    m_form->BUTTON2CLICK(m_form->BUTTON2);
    settle();
}

void FormSession::select(TControl *list, int row)
{
    settle();
    auto *view = static_cast<QTableView *>(qtWidget(list));
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FormSession::click(TControl *button)
{
    QTest::mouseClick(qtWidget(button), Qt::LeftButton);
    settle();
}

std::vector<std::vector<std::string>> FormSession::cells(const TControl *list)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list->LVCOUNT(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < list->LVCOLCOUNT(); ++c)
            row.push_back(list->LVGETITEMTEXT(r, c));
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> FormSession::headers(const TControl *list)
{
    std::vector<std::string> names;
    for (int c = 0; c < list->LVCOLCOUNT(); ++c)
        names.push_back(list->GETLVCOLTEXT(c));
    return names;
}

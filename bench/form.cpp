// The form the benchmark drives, offscreen, as the user's taps would.
#include "bench.h"

namespace bench {

// ---- the form ----


void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The wait the user sees after a handler: the posted sync, layout and paint.
void viewCatchesUp()
{
    QApplication::processEvents();
    QApplication::processEvents();
}



void Bench::openDatabase(const std::string &path)
{
    m_answers.path = path;
    FORM1->BUTTON1CLICK(FORM1->BUTTON1);
    settle();
    if (!CONNECT)
        fail("\"Find\" could not open " + path);
}

// An empty list with its memory handed back, so each run starts alike.
void Bench::prepareList(TControl *list)
{
    list->CLEAR();
    settle();
    malloc_trim(0);
}

void Bench::selectObject(const std::string &name)
{
    TControl *list = FORM1->LISTTBL;
    for (int r = 0; r < list->LVCOUNT(); ++r)
        if (list->LVGETITEMTEXT(r, 0) == name) {
            list->LVSETITEMSTATE(r, LVIS_SELECTED, LVIS_SELECTED);
            return;
        }
    fail("no object " + name + " in the table list");
}

// "List" as the user taps it, into whatever the viewer holds.
void Bench::showTable(const std::string &name)
{
    selectObject(name);
    FORM1->BUTTON7CLICK(FORM1->BUTTON7);
    viewCatchesUp();
}

double Bench::listTable(const std::string &name, int rows, int columns)
{
    selectObject(name);
    const double t = seconds([] {
        FORM1->BUTTON7CLICK(FORM1->BUTTON7);
        viewCatchesUp();
    });
    if (FORM1->LISTBROW->LVCOUNT() != rows || FORM1->LISTBROW->LVCOLCOUNT() != columns)
        fail("\"List\" of " + name + " gave " + std::to_string(FORM1->LISTBROW->LVCOUNT()) + " rows");
    if (viewOf(FORM1->LISTBROW)->model()->rowCount() != rows)
        fail("the viewer did not catch up with the list");
    return t;
}

double Bench::runQuery(const std::string &sql, int rows)
{
    FORM1->SQLCMD->SETCAPTION(sql);
    const double t = seconds([] {
        FORM1->BUTTON2CLICK(FORM1->BUTTON2);
        viewCatchesUp();
    });
    if (FORM1->LISTDATA->LVCOUNT() != rows)
        fail("\"Run\" of " + sql + " gave " + std::to_string(FORM1->LISTDATA->LVCOUNT()) + " rows");
    return t;
}


double Bench::paintBottom(int renders)
{
    QTableView *view = viewOf(FORM1->LISTBROW);
    QWidget *viewport = view->viewport();
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    for (int i = 0; i < renders; ++i) {
        view->scrollToTop();
        settle();
        total += seconds([&] {
            view->scrollToBottom();
            viewport->render(&image);
        });
    }
    if (view->verticalScrollBar()->value() != view->verticalScrollBar()->maximum())
        fail("the viewer did not scroll to its last row");
    return total / renders;
}

void Bench::makeDatabases()
{
    const Sizes &z = m_sizes;
    const auto sized = [](const char *kind, long long n) { return std::string(kind) + "-" + count(n); };
    m_rowsDb = cachedDatabase(m_dir, sized("rows", z.scaleLarge) + "-" + count(z.listRows) + "-" +
                                         count(z.scaleSmall) + "-" + count(z.paintSmall) + "-" + count(z.replacing),
                              [&](const std::string &p) { makeRowsDatabase(p, z); });
    m_realsDb = cachedDatabase(m_dir, sized("reals", z.realRows), [&](const std::string &p) { makeRealsDatabase(p, z); });
    m_mixedDb = cachedDatabase(m_dir, sized("mixed", z.mixedRows), [&](const std::string &p) { makeMixedDatabase(p, z); });
    m_wideDb = cachedDatabase(m_dir, sized("wide", z.wideRows), [&](const std::string &p) { makeWideDatabase(p, z); });
    m_schemaDb = cachedDatabase(m_dir, sized("schema", z.tables) + "-" + count(z.views),
                                [&](const std::string &p) { makeSchemaDatabase(p, z); });
    m_keysDb = cachedDatabase(m_dir, sized("keys", z.scaleLarge), [&](const std::string &p) { makeKeysDatabase(p, z); });
}

// Rows and nothing else: what a QTableView holds for each row of its model
// by itself, which is Qt's row header (an item of each row, kept even while

} // namespace bench

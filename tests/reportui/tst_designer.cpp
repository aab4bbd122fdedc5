/*
 * Tests the report designer from end to end on copies of shipped templates. Each test gets a fresh
 * temporary folder holding the template copies and a fresh ScriptedPrompts that records errors,
 * questions and dialogs. open() loads a copy into m_report and builds a ReportDesigner over it, so
 * after any edit the tests read m_report to see what changed. Edits are driven three ways: through
 * DesignEditor calls, through mouse and key events on the DesignView, and through the
 * PropertyPanel widgets. The tests then check the undo stack, the modified flag, the saved bytes,
 * backups, and every question or error the designer raised.
 */
#include "DesignEditor.h"
#include "DesignScene.h"
#include "DesignView.h"
#include "PropertyPanel.h"
#include "ReportDesigner.h"
#include "ReportReader.h"
#include "ReportWriter.h"
#include "ScriptedPrompts.h"
#include "TemplateFile.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <unistd.h>

using namespace kw::report;
using kw::sys::Answer;

namespace {

// Template file names copied from KW_REPORTS into each test's folder; the round-trip test also
// uses them as its data rows.
const QStringList kTemplates = {"zkz.fr3", "zkz26.fr3", "xsmc.fr3", "xsmc26.fr3", "gjzs.fr3", "jsmm.fr3"};

// Gives an empty QByteArray when the file cannot be opened, so a comparison against a missing file
// compares against empty bytes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A folder no file can be created in, even by root (which ignores permission bits): the immutable
// attribute where the file system has it, else plain permissions.
class LockedFolder
{
public:
    // As root, chattr +i is tried and m_immutable records whether it worked, so the destructor
    // only clears the attribute it set. Otherwise the owner's write bit is removed and only read
    // and search remain.
    explicit LockedFolder(const QString &path) : m_path(path)
    {
        if (geteuid() == 0)
            m_immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
        else
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
    }
    // Owner read, write and search are restored in every case. The temporary folder can then be
    // deleted, and a save made after the lock's scope ends can succeed.
    ~LockedFolder()
    {
        if (m_immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    /// True when writing there really fails.
    bool locked() const
    {
        // Writing a probe file is the only reliable test, because root or some file systems may
        // ignore the permission bits; a successful probe is removed again before reporting false.
        QFile probe(QDir(m_path).filePath(QStringLiteral(".probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }

private:
    QString m_path;
    // Stays false when not running as root or when chattr failed, for example on a file system
    // without the attribute. In that case only the permission bits were changed.
    bool m_immutable = false;
};

} // namespace

// Each test opens its own designer through open() and leaves it to go out of scope at the end.
// Shared state lives only in the prompts, the folder and m_report, all of which are rebuilt by
// init().
class tst_Designer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void shippedTemplatesReadWriteReadUnchanged_data();
    void shippedTemplatesReadWriteReadUnchanged();
    void everyEditUndoesAndRedoesExactly_data();
    void everyEditUndoesAndRedoesExactly();
    void mouseSelectsMovesAndSizes();
    void arrowKeysMoveAndSize();
    void objectsStayInTheirBand_data();
    void objectsStayInTheirBand();
    void propertyPanelEditsAndFieldPicker();
    void pasteAndDuplicateGiveFreshNames();
    void saveIntoReadOnlyFolderKeepsFileAndEdits();
    void backupIsMadeOnceAndRestores();
    void closeQuestion_data();
    void closeQuestion();
    void blankPageAsksWhereToSave();
    void checkFindingsSelectTheirObjectAndSaveAsksOnce();
    void damagedTemplateOpensWithItsFaults();
    void screenshotOfTicket();

private:
    std::unique_ptr<ReportDesigner> open(const QString &name, ReportDesigner::Setup setup = {});

    // Rebuilt for every test. A question with no scripted answer is recorded in unexpected() and
    // answered Cancel, as closeQuestion relies on.
    std::unique_ptr<kw::sys::ScriptedPrompts> m_prompts;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The report every designer works on. open() loads into it, and tests snapshot it before and
    // after edits.
    Report m_report;
};

// A new folder and new prompts per test, so saves, backups and recorded prompts never leak from
// one test into the next.
void tst_Designer::init()
{
    m_prompts = std::make_unique<kw::sys::ScriptedPrompts>();
    m_dir = std::make_unique<QTemporaryDir>();
    for (const QString &name : kTemplates)
        QVERIFY(QFile::copy(QStringLiteral(KW_REPORTS "/") + name, m_dir->filePath(name)));
    // open() with an empty name skips loading, so the designer then starts from this
    // default-constructed report.
    m_report = {};
}

void tst_Designer::cleanup()
{
    // Dropping the QTemporaryDir deletes the template copies together with any backups the saves
    // wrote beside them.
    m_prompts.reset();
    m_dir.reset();
}

// A designer on a copy of a shipped template, shown at a fixed size so the mouse lands where expected.
std::unique_ptr<ReportDesigner> tst_Designer::open(const QString &name, ReportDesigner::Setup setup)
{
    // With no name, no path or load status is set, which is how the designer is opened as a blank
    // page. Otherwise the load status reaches the designer, which shows the template's faults as
    // findings.
    if (!name.isEmpty()) {
        setup.path = m_dir->filePath(name);
        setup.status = ReportReader::load(setup.path, &m_report);
    }
    auto d = std::make_unique<ReportDesigner>(m_report, std::move(setup));
    // A fixed window size and 100% zoom keep the view-to-scene mapping the same on every run, so
    // scripted clicks hit the intended objects.
    d->resize(1280, 860);
    d->show();
    d->view()->setZoom(100);
    return d;
}

void tst_Designer::shippedTemplatesReadWriteReadUnchanged_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kTemplates)
        QTest::addRow("%s", qPrintable(name)) << name;
}

void tst_Designer::shippedTemplatesReadWriteReadUnchanged()
{
    QFETCH(QString, name);
    auto d = open(name);
    const Report read = m_report;
    QVERIFY(!read.pages.empty());
    // A save through the designer with nothing changed: the file reads back as the same template.
    QVERIFY2(d->save(), qPrintable(m_prompts->errors().join(u'\n')));
    // An unchanged, fault-free template is saved without asking anything.
    QCOMPARE(m_prompts->questions(), QStringList());
    Report back;
    QVERIFY(ReportReader::load(m_dir->filePath(name), &back).ok());
    // Both the model equality and the written XML must match, so a difference the equality
    // operator ignores still shows up.
    QVERIFY(back == read);
    QCOMPARE(ReportWriter::toXml(back), ReportWriter::toXml(read));
    // The shipped file itself is kept as the backup.
    QCOMPARE(readAll(TemplateFile::backupPath(m_dir->filePath(name))), readAll(QStringLiteral(KW_REPORTS "/") + name));
}

void tst_Designer::everyEditUndoesAndRedoesExactly_data()
{
    QTest::addColumn<QString>("edit");
    for (const char *e : {"move", "resize", "text", "font", "frame", "fill", "alignment", "barcode type", "add text",
                          "add line", "add rectangle", "add picture", "add barcode", "add qr", "delete two",
                          "cut", "paste", "duplicate", "band height", "move several"})
        QTest::addRow("%s", e) << QString::fromLatin1(e);
}

// Each row makes one edit on zkz.fr3. It then checks that exactly one undo command was added, that
// undo restores the report exactly and clears the modified flag, and that redo gives back exactly
// the edited report.
void tst_Designer::everyEditUndoesAndRedoesExactly()
{
    QFETCH(QString, edit);
    auto d = open(QStringLiteral("zkz.fr3"));
    DesignEditor &e = d->editor();
    const DesignModel &m = e.model();
    const ObjectRef name = m.find(QStringLiteral("Value2"));
    const ObjectRef barcode = m.find(QStringLiteral("Barcode"));
    QVERIFY(name.valid() && barcode.valid());
    // Value2 alone is the selection that move, resize, the property changes, cut, copy-paste and
    // duplicate act on.
    e.setSelection({name});
    const Report before = m_report;
    // Baseline for the command count. Selection changes made in a row must not add commands, or
    // the plus-one check below fails.
    const int commands = d->undoStack().count();

    if (edit == "move") e.moveSelection({5, 2});
    else if (edit == "resize") e.resizeSelection({4, 1});
    else if (edit == "text") e.changeSelection([](ReportObject &o) { o.text = QStringLiteral("考生 [zkz.\"NAME\"]"); }, "t");
    else if (edit == "font") e.changeSelection([](ReportObject &o) { o.font.size = 14; o.font.bold = false; }, "t");
    else if (edit == "frame") e.changeSelection([](ReportObject &o) { o.frame.sides = FrameAll; o.frame.style = LineStyle::Dot; }, "t");
    else if (edit == "fill") e.changeSelection([](ReportObject &o) { o.fill = QColor(255, 240, 200); }, "t");
    else if (edit == "alignment") e.changeSelection([](ReportObject &o) { o.alignment = Qt::AlignRight | Qt::AlignBottom; }, "t");
    else if (edit == "barcode type") {
        // The barcode row first switches the selection to Barcode, and that switch adds no undo
        // command.
        e.setSelection({barcode});
        e.changeSelection([](ReportObject &o) { o.barcode = BarcodeType::Code39; o.showText = false; }, "t");
    }
    else if (edit == "add text") e.addObject(ObjectKind::Text, 0, {10, 80});
    else if (edit == "add line") e.addObject(ObjectKind::Line, 0, {10, 80});
    else if (edit == "add rectangle") e.addObject(ObjectKind::Rectangle, 0, {10, 60});
    else if (edit == "add picture") e.addObject(ObjectKind::Picture, 0, {60, 60});
    else if (edit == "add barcode") e.addObject(ObjectKind::Barcode, 0, {10, 70});
    else if (edit == "add qr") e.addObject(ObjectKind::QrCode, 0, {70, 60});
    else if (edit == "delete two") { e.setSelection({barcode, name}); e.removeSelection(); }
    else if (edit == "cut") e.cut();
    else if (edit == "paste") { e.copy(); e.paste(); }
    else if (edit == "duplicate") e.duplicate();
    else if (edit == "band height") e.setBandHeight(0, 100);
    else if (edit == "move several") { e.setSelection({name, barcode}); e.moveSelection({-3, 1}); }
    else QFAIL("unknown edit");

    // Snapshot taken after the edit, compared again after redo.
    const Report after = m_report;
    QVERIFY2(!(after == before), "the edit changed nothing");
    QCOMPARE(d->undoStack().count(), commands + 1);
    QVERIFY(d->isModified());
    d->undoStack().undo();
    QVERIFY(m_report == before);
    // Undoing back to the stack's clean point makes the designer unmodified again.
    QVERIFY(!d->isModified());
    d->undoStack().redo();
    QVERIFY(m_report == after);
    // A second undo after the redo shows the pair can be repeated without drift.
    d->undoStack().undo();
    QVERIFY(m_report == before);
}

void tst_Designer::mouseSelectsMovesAndSizes()
{
    auto d = open(QStringLiteral("zkz.fr3"));
    DesignEditor &e = d->editor();
    DesignView *v = d->view();
    const DesignModel &m = e.model();
    auto scene = static_cast<DesignScene *>(v->scene());
    const ObjectRef name = m.find(QStringLiteral("Value2"));
    const ObjectRef label = m.find(QStringLiteral("Label2"));
    // Scene coordinates are millimetres (see pixelsPerMm), so `at` converts a millimetre point to
    // viewport pixels for QTest.
    auto at = [&](const QPointF &mm) { return v->mapFromScene(mm); };
    auto centre = [&](const ObjectRef &r) { return at(scene->objectRect(r).center()); };

    // Click selects, Shift+click adds and takes away.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, centre(name));
    // A plain click replaces the selection. Shift+click on an unselected object adds it, and on a
    // selected one removes it.
    QCOMPARE(e.selection(), QList<ObjectRef>{name});
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(label));
    QCOMPARE(e.selection(), (QList<ObjectRef>{name, label}));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(label));
    QCOMPARE(e.selection(), QList<ObjectRef>{name});

    // A drag in several steps is one undo step, and lands on the 1 mm grid.
    const QRectF start = m.object(name).rect;
    const int commands = d->undoStack().count();
    const QPoint from = centre(name);
    // Five moves of 1.37 mm and 0.45 mm each make 6.85 mm by 2.25 mm, truncated to whole pixels.
    // After snapping to the 1 mm grid, x moves by about 7 and y by about 2.
    const double ppm = v->pixelsPerMm();
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, from);
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(v->viewport(), from + QPoint(int(i * 1.37 * ppm), int(i * 0.45 * ppm)));
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, from + QPoint(int(5 * 1.37 * ppm), int(5 * 0.45 * ppm)));
    // All intermediate mouse moves fold into a single command, made when the button is released.
    QCOMPARE(d->undoStack().count(), commands + 1);
    const QRectF moved = m.object(name).rect;
    // The tolerance of a little over 1 mm absorbs the pixel truncation and the direction in which
    // the snap rounds.
    QVERIFY2(std::abs(moved.x() - start.x() - 7) < 1.01, qPrintable(QString::number(moved.x())));
    // A remainder of zero on division by 1 means the new position lies on whole millimetres.
    QCOMPARE(std::remainder(moved.x(), 1.0), 0.0);
    QCOMPARE(std::remainder(moved.y(), 1.0), 0.0);
    QCOMPARE(moved.size(), start.size());

    // The bottom-right handle sizes it.
    const QPoint handle = at(scene->objectRect(name).bottomRight());
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, handle);
    QTest::mouseMove(v->viewport(), handle + QPoint(int(4 * ppm), int(2 * ppm)));
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, handle + QPoint(int(4 * ppm), int(2 * ppm)));
    // Dragging the bottom-right handle 4 mm by 2 mm keeps the top-left corner and widens the
    // object by more than 3 mm after snapping.
    QCOMPARE(m.object(name).rect.topLeft(), moved.topLeft());
    QVERIFY2(m.object(name).rect.width() > moved.width() + 3, qPrintable(QString::number(m.object(name).rect.width())));

    // A rubber band from an empty spot of the band picks what it touches; Shift keeps the selection.
    const QRectF labels = scene->objectRect(m.find(QStringLiteral("Label3")))
                              .united(scene->objectRect(m.find(QStringLiteral("Label4"))));
    // Starts 2 mm left of the two labels, on empty band space so the press does not grab an
    // object. It ends 2 mm inside their left edge, so the band only touches them.
    const QPoint a = at(labels.topLeft() + QPointF(-2, 0.5));
    const QPoint b = at(labels.bottomLeft() + QPointF(2, -0.5));
    QTest::mousePress(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, a);
    QTest::mouseMove(v->viewport(), b);
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, Qt::ShiftModifier, b);
    // The earlier selection stays first and the touched labels follow in order.
    QCOMPARE(e.selection(), (QList<ObjectRef>{name, m.find(QStringLiteral("Label3")), m.find(QStringLiteral("Label4"))}));

    // Dragging a band's lower edge sets its height.
    const QRectF band = scene->bandRect(0);
    const QPoint edge = at(QPointF(band.center().x(), band.bottom()));
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(v->viewport(), edge + QPoint(0, int(6 * ppm)));
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, edge + QPoint(0, int(6 * ppm)));
    // The band was 92.5 mm high; dragging its lower edge 6 mm down gives 98.5.
    QCOMPARE(m.band(0).height, 98.5);
}

void tst_Designer::arrowKeysMoveAndSize()
{
    auto d = open(QStringLiteral("zkz.fr3"));
    DesignEditor &e = d->editor();
    const ObjectRef name = e.model().find(QStringLiteral("Value2"));
    e.setSelection({name});
    const QRectF start = e.model().object(name).rect;
    d->view()->setFocus();
    // Right moves 1 mm, Shift+Down moves 0.1 mm, Ctrl+Right widens by 1 mm, and Ctrl+Shift+Down
    // makes it 0.1 mm taller.
    QTest::keyClick(d->view(), Qt::Key_Right);
    QTest::keyClick(d->view(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(d->view(), Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(d->view(), Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    const QRectF now = e.model().object(name).rect;
    QCOMPARE(now.x(), start.x() + 1);
    // qFuzzyCompare is used because adding 0.1 is not exact in binary floating point.
    QVERIFY(qFuzzyCompare(now.y(), start.y() + 0.1));
    QCOMPARE(now.width(), start.width() + 1);
    QVERIFY(qFuzzyCompare(now.height(), start.height() + 0.1));
    // Delete removes the selected object, so its name no longer resolves.
    QTest::keyClick(d->view(), Qt::Key_Delete);
    QVERIFY(!e.model().find(QStringLiteral("Value2")).valid());
}

void tst_Designer::objectsStayInTheirBand_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QRectF>("asked");
    QTest::addColumn<QRectF>("kept");
    // The ticket cell is 95 × 92.5 mm.
    QTest::addRow("dragged off the top left") << "Value2" << QRectF(-40, -30, 33, 6.5) << QRectF(0, 0, 33, 6.5);
    QTest::addRow("dragged off the bottom right") << "Value2" << QRectF(90, 200, 33, 6.5) << QRectF(62, 86, 33, 6.5);
    QTest::addRow("sized to nothing") << "Value2" << QRectF(28, 30.5, 0, 0) << QRectF(28, 30.5, 1, 1);
    QTest::addRow("sized negative") << "Value2" << QRectF(28, 30.5, -5, 6.5) << QRectF(23, 30.5, 5, 6.5);
    QTest::addRow("wider than the band") << "Title" << QRectF(4, 6, 400, 9) << QRectF(0, 6, 95, 9);
    QTest::addRow("line of no length") << "Divider" << QRectF(8, 21.5, 0, 0) << QRectF(8, 21.5, 1, 0);
    QTest::addRow("line past the edge") << "Divider" << QRectF(30, 21.5, 79, 0) << QRectF(16, 21.5, 79, 0);
}

void tst_Designer::objectsStayInTheirBand()
{
    QFETCH(QString, object);
    QFETCH(QRectF, asked);
    QFETCH(QRectF, kept);
    auto d = open(QStringLiteral("zkz.fr3"));
    DesignEditor &e = d->editor();
    const ObjectRef ref = e.model().find(object);
    e.setSelection({ref});
    // One rect per selected object, applied in selection order.
    e.setSelectionRects({asked});
    QCOMPARE(e.model().object(ref).rect, kept);

    // A band never shrinks past its lowest object.
    e.setBandHeight(0, 5);
    double lowest = 0;
    for (const ReportObject &o : e.model().band(0).objects)
        lowest = std::max(lowest, o.rect.bottom());
    QCOMPARE(e.model().band(0).height, lowest);
}

void tst_Designer::propertyPanelEditsAndFieldPicker()
{
    ReportDesigner::Setup setup;
    // Field names offered for the alias zkz; the picker then lists them first, followed by a
    // placeholder entry for the alias that has no fields supplied.
    setup.fields.insert(QStringLiteral("zkz"), {QStringLiteral("NAME"), QStringLiteral("kh")});
    auto d = open(QStringLiteral("zkz.fr3"), setup);
    DesignEditor &e = d->editor();
    PropertyPanel *p = d->properties();
    const ObjectRef label = e.model().find(QStringLiteral("Label2"));
    e.setSelection({label});
    QCOMPARE(p->textEdit()->toPlainText(), QStringLiteral("姓　　名："));

    // The picker offers the loaded alias's fields and a typed field for the alias without data.
    QCOMPARE(p->fieldChoices(), (QStringList{"[zkz.\"NAME\"]", "[zkz.\"kh\"]", "[xxdataset.\"…\"]"}));

    // Typing is one undo step; inserting a field goes in at the cursor.
    const int commands = d->undoStack().count();
    // Replacing the whole text and then inserting a field at the end together count as one undo
    // step.
    p->textEdit()->selectAll();
    p->textEdit()->insertPlainText(QStringLiteral("考生："));
    p->textEdit()->moveCursor(QTextCursor::End);
    p->insertField(QStringLiteral("[zkz.\"kh\"]"));
    QCOMPARE(e.model().object(label).text, QStringLiteral("考生：[zkz.\"kh\"]"));
    QCOMPARE(d->undoStack().count(), commands + 1);

    // A setting applies to every selected object.
    const ObjectRef name = e.model().find(QStringLiteral("Value2"));
    e.setSelection({label, name});
    // Panel widgets are found by object name, so renaming them in the panel breaks these lookups.
    auto *size = p->findChild<QDoubleSpinBox *>(QStringLiteral("fontSizeBox"));
    size->setValue(16);
    QCOMPARE(e.model().object(label).font.size, 16.0);
    QCOMPARE(e.model().object(name).font.size, 16.0);
    auto *right = p->findChild<QCheckBox *>(QStringLiteral("frameRightBox"));
    right->setChecked(true);
    // Sides are a bit set compared as int; turning on the right side of both selected objects
    // leaves Value2 with only that side.
    QCOMPARE(e.model().object(name).frame.sides, int(FrameRight));

    // Band height from the panel, with no object selected.
    e.selectBand(0);
    p->findChild<QDoubleSpinBox *>(QStringLiteral("bandHeightBox"))->setValue(100);
    QCOMPARE(e.model().band(0).height, 100.0);

    // A name taken by another object is refused with a message.
    e.setSelection({label});
    auto *nameEdit = p->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    nameEdit->setText(QStringLiteral("Value2"));
    // setText does not emit editingFinished, so it is emitted here to make the panel commit the
    // name.
    Q_EMIT nameEdit->editingFinished();
    QCOMPARE(e.model().object(label).name, QStringLiteral("Label2"));
    // A clashing name leaves the old one in place and records exactly one error.
    QCOMPARE(m_prompts->errors().size(), 1);
}

void tst_Designer::pasteAndDuplicateGiveFreshNames()
{
    auto d = open(QStringLiteral("zkz.fr3"));
    DesignEditor &e = d->editor();
    const ObjectRef label = e.model().find(QStringLiteral("Label2"));
    const ObjectRef name = e.model().find(QStringLiteral("Value2"));
    e.setSelection({label, name});
    e.copy();
    e.paste();
    // Pasted objects become the selection, in the order they were copied.
    QCOMPARE(e.selection().size(), 2);
    QStringList names;
    for (const ObjectRef &r : e.selection())
        names << e.model().object(r).name;
    // Each copy takes the next free number for its name prefix, 7 after paste and 8 after
    // duplicate. The paste lands 2 mm right and 2 mm down from the original.
    QCOMPARE(names, (QStringList{"Label7", "Value7"}));
    QCOMPARE(e.model().object(e.selection()[1]).rect, e.model().object(name).rect.translated(2, 2));
    e.duplicate();
    names.clear();
    for (const ObjectRef &r : e.selection())
        names << e.model().object(r).name;
    QCOMPARE(names, (QStringList{"Label8", "Value8"}));
}

void tst_Designer::saveIntoReadOnlyFolderKeepsFileAndEdits()
{
    auto d = open(QStringLiteral("zkz.fr3"));
    const QString path = m_dir->filePath(QStringLiteral("zkz.fr3"));
    const QByteArray original = readAll(path);
    d->editor().setSelection({d->editor().model().find(QStringLiteral("Value2"))});
    d->editor().moveSelection({5, 0});
    const Report edited = m_report;
    {
        LockedFolder lock(m_dir->path());
        // Some file systems or privileges still allow the write, and then the failure this test
        // needs cannot be produced.
        if (!lock.locked())
            QSKIP("this file system lets the test write into a locked folder");
        QVERIFY(!d->save());
    }
    QCOMPARE(m_prompts->errors().size(), 1);
    QVERIFY2(m_prompts->errors()[0].contains(QStringLiteral("无法保存模板")), qPrintable(m_prompts->errors()[0]));
    // A failed save leaves the file byte for byte, keeps the edits and the modified flag, and
    // leaves the window open.
    QCOMPARE(readAll(path), original);
    QVERIFY(d->isModified());
    QVERIFY(m_report == edited);
    QVERIFY(d->isVisible());
    // Once the folder can be written again the same edits save.
    QVERIFY(d->save());
    QVERIFY(!d->isModified());
}

void tst_Designer::backupIsMadeOnceAndRestores()
{
    auto d = open(QStringLiteral("zkz.fr3"));
    const QString path = m_dir->filePath(QStringLiteral("zkz.fr3"));
    const QByteArray original = readAll(path);
    const Report originalReport = m_report;
    DesignEditor &e = d->editor();
    e.setSelection({e.model().find(QStringLiteral("Value2"))});
    e.moveSelection({3, 0});
    QVERIFY(d->save());
    // The first save copies the file as it was before any save into the backup.
    QCOMPARE(readAll(TemplateFile::backupPath(path)), original);
    e.moveSelection({3, 0});
    QVERIFY(d->save());
    // The second save leaves the backup as the first found the file.
    QCOMPARE(readAll(TemplateFile::backupPath(path)), original);
    QVERIFY(readAll(path) != original);

    // Scripted answers are matched on the question's whole text, so any change to that wording
    // breaks this answer.
    m_prompts->answer(QStringLiteral("把“zkz.fr3”换回第一次保存之前的原模板吗？\n之后保存过的修改和设计器里还没保存的修改都会放弃。"),
                      Answer::Yes);
    e.moveSelection({1, 0}); // an unsaved edit goes as well
    // Restoring drops saved and unsaved edits alike, empties the undo stack, and keeps the backup
    // file in place.
    QVERIFY(d->restoreOriginal());
    QCOMPARE(readAll(path), original);
    QVERIFY(m_report == originalReport);
    QVERIFY(!d->isModified());
    QCOMPARE(d->undoStack().count(), 0);
    QVERIFY(TemplateFile::hasBackup(path));
    QCOMPARE(m_prompts->unexpected(), QStringList());
}

void tst_Designer::closeQuestion_data()
{
    // The answer is stored as an int and turned back with Answer(answer) when fetched.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("editsKept");
    QTest::addRow("cancel returns to the designer") << int(Answer::Cancel) << false << true;
    QTest::addRow("yes closes keeping the page, without writing") << int(Answer::Yes) << true << true;
    QTest::addRow("no closes dropping the page, without writing") << int(Answer::No) << true << false;
}

void tst_Designer::closeQuestion()
{
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, editsKept);
    auto d = open(QStringLiteral("zkz.fr3"));
    const QString path = m_dir->filePath(QStringLiteral("zkz.fr3"));
    const QByteArray original = readAll(path);
    const Report before = m_report;
    d->editor().setSelection({d->editor().model().find(QStringLiteral("Title"))});
    d->editor().changeSelection([](ReportObject &o) { o.text = QStringLiteral("准考证（新）"); }, "t");
    const Report edited = m_report;

    // The question names what each answer does; it is answered by matching its whole text.
    d->close();
    QCOMPARE(m_prompts->unexpected().size(), 1);
    // Recorded entries carry a prefix before the first '|'; the text after it is the question
    // itself.
    const QString question = m_prompts->unexpected()[0].section(u'|', 1);
    QVERIFY(question.contains(QStringLiteral("无论选“是”还是“否”，都不会保存")));
    QVERIFY(d->isVisible()); // unexpected: answered Cancel
    m_prompts->answer(question, Answer(answer));
    d->close();
    // Whichever answer is chosen, closing never writes the file and never creates a backup.
    QCOMPARE(!d->isVisible(), closed);
    QVERIFY(m_report == (editsKept ? edited : before));
    QCOMPARE(readAll(path), original);
    QVERIFY(!TemplateFile::hasBackup(path));
}

void tst_Designer::blankPageAsksWhereToSave()
{
    // What a missing file loads as: an empty report, no file name.
    auto d = open(QString());
    // With no file loaded the designer still has one page to draw on, and its title says there is
    // no file yet.
    QCOMPARE(m_report.pages.size(), size_t(1));
    QVERIFY(d->path().isEmpty());
    QVERIFY(d->windowTitle().contains(QStringLiteral("还没有文件")));
    d->editor().addObject(ObjectKind::Text, 0, {20, 20});
    const QString target = m_dir->filePath(QStringLiteral("新通知"));
    // The save dialog is never shown. The handler for the dialog named designSaveDialog picks the
    // target and accepts.
    m_prompts->onDialog(QStringLiteral("designSaveDialog"), [target](QObject &o) {
        auto &dialog = static_cast<QFileDialog &>(o);
        dialog.selectFile(target);
        return int(QDialog::Accepted);
    });
    QVERIFY(d->save());
    // The .fr3 suffix is added when the chosen name lacks it.
    QCOMPARE(d->path(), target + QStringLiteral(".fr3"));
    Report back;
    QVERIFY(ReportReader::load(d->path(), &back).ok());
    QVERIFY(back == m_report);
    // Later saves go to that file without asking.
    d->editor().moveSelection({1, 1});
    QVERIFY(d->save());
    // Once a path is known, later saves write to it without opening the dialog again.
    QCOMPARE(m_prompts->dialogs(), QStringList{QStringLiteral("designSaveDialog")});
}

void tst_Designer::checkFindingsSelectTheirObjectAndSaveAsksOnce()
{
    auto d = open(QStringLiteral("zkz.fr3"));
    DesignEditor &e = d->editor();
    const QString path = m_dir->filePath(QStringLiteral("zkz.fr3"));
    const QByteArray original = readAll(path);
    const ObjectRef name = e.model().find(QStringLiteral("Value2"));
    const ObjectRef code = e.model().find(QStringLiteral("Barcode"));
    e.setSelection({name});
    // A field of an alias the template does not declare would print empty; a constant EAN-13 of letters
    // cannot be encoded.
    e.changeSelection([](ReportObject &o) { o.text = QStringLiteral("[xsxx.\"NAME\"]"); }, "t");
    e.setSelection({code});
    e.changeSelection([](ReportObject &o) { o.barcode = BarcodeType::Ean13; o.text = QStringLiteral("ABC"); }, "t");
    e.setSelection({});

    // Each finding also appears as a row in the findings panel; making a row current selects the
    // object it is about.
    const QStringList findings = d->check();
    QCOMPARE(findings.size(), 2);
    QCOMPARE(d->findingsPanel()->count(), 2);
    for (int row = 0; row < 2; ++row) {
        d->findingsPanel()->setCurrentRow(row);
        // The finding that names the undeclared alias belongs to Value2, and the other belongs to
        // the barcode.
        const ObjectRef expected = findings[row].contains(QStringLiteral("xsxx")) ? name : code;
        QCOMPARE(e.selection(), QList<ObjectRef>{expected});
    }

    // Saving asks once; No keeps the file.
    const QString question = QStringLiteral("检查发现 2 个问题（列在下方“检查结果”里），照这样打印会出错或缺内容。仍然保存吗？");
    // The question carries the count of findings, so it must be rewritten if the count changes.
    m_prompts->answer(question, Answer::No);
    QVERIFY(!d->save());
    QCOMPARE(readAll(path), original);
    m_prompts->answer(question, Answer::Yes);
    QVERIFY(d->save());
    // Each of the two saves asked once: one answered No, one answered Yes.
    QCOMPARE(m_prompts->questions().size(), 2);
    QCOMPARE(m_prompts->unexpected(), QStringList());
}

void tst_Designer::damagedTemplateOpensWithItsFaults()
{
    const QString path = m_dir->filePath(QStringLiteral("zkz.fr3"));
    QByteArray xml = readAll(path);
    // An unknown attribute on Value2 still lets the object load. Renaming the barcode element
    // makes that object unreadable, so Barcode is left out.
    xml.replace("name=\"Value2\"", "name=\"Value2\" shade=\"3\"");
    xml.replace("<barcode ", "<hologram ");
    xml.replace("</barcode>", "</hologram>");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(xml);
    f.close();
    auto d = open(QStringLiteral("zkz.fr3"));
    QVERIFY(d->editor().model().find(QStringLiteral("Value2")).valid());
    QVERIFY(!d->editor().model().find(QStringLiteral("Barcode")).valid());
    // Load faults show up as findings as soon as the designer opens, and the first one begins with
    // the fixed prefix checked below.
    QVERIFY(d->findingsPanel()->count() >= 2);
    QVERIFY(d->findingsPanel()->item(0)->text().startsWith(QStringLiteral("模板第")));
}

void tst_Designer::screenshotOfTicket()
{
    ReportDesigner::Setup setup;
    setup.fields.insert(QStringLiteral("zkz"), {QStringLiteral("NAME"), QStringLiteral("kh")});
    auto d = open(QStringLiteral("zkz.fr3"), setup);
    d->editor().setSelection({d->editor().model().find(QStringLiteral("Value2"))});
    d->check();
    // Creates the artifact folder so the PNG saves below can succeed.
    QDir().mkpath(QStringLiteral(KW_ARTIFACT_DIR));
    // Let the panels lay out their rows for the selection before the picture is taken.
    QCoreApplication::processEvents();
    QVERIFY(d->grab().save(QStringLiteral(KW_ARTIFACT_DIR "/designer-ticket.png")));
    d->editor().setSelection({d->editor().model().find(QStringLiteral("Barcode"))});
    d->view()->setZoom(150);
    QCoreApplication::processEvents();
    QVERIFY(d->grab().save(QStringLiteral(KW_ARTIFACT_DIR "/designer-ticket-barcode.png")));
    d->editor().selectBand(0);
    d->view()->setZoom(75);
    QCoreApplication::processEvents();
    QVERIFY(d->grab().save(QStringLiteral(KW_ARTIFACT_DIR "/designer-ticket-band.png")));

    // A room list: several bands one below the other.
    d.reset();
    auto list = open(QStringLiteral("xsmc.fr3"), setup);
    list->view()->setZoom(75);
    QCoreApplication::processEvents();
    QVERIFY(list->grab().save(QStringLiteral(KW_ARTIFACT_DIR "/designer-roomlist.png")));
}

QTEST_MAIN(tst_Designer)
#include "tst_designer.moc"

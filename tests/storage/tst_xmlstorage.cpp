// Scheme files: the byte layout on disk, the reading rules, the panel list rules and the
// reader's behaviour on damaged input.

#include "storage/cp1251.h"
#include "storage/schemefile.h"
#include "storage/xmlstorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kamet;

namespace {

// Returns the whole file, or an empty array when it cannot be opened. A missing fixture therefore
// shows up as an empty expectation, which the callers test for before comparing.
QByteArray readAll(const QString& f) {
    QFile file(f);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// KAMET_TEST_DATA has to expand to a string literal, because it is pasted next to "/" inside
// QStringLiteral. The fixture name is then appended after that slash.
QByteArray fixture(const char* name) {
    return readAll(QStringLiteral(KAMET_TEST_DATA "/") + QLatin1String(name));
}

// A document from lines joined with CR LF, after the declaration.
QByteArray doc(const QByteArray& body) {
    // The head names iso-8859-1 and ends with CR LF, the same head that toBytes is expected to
    // write. That lets expected documents built here be compared byte for byte with serialized
    // trees, as in otherRootName and treeOperations.
    return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n" + body;
}

// One value mixes Cyrillic letters with an ampersand, quotes and angle brackets, so the fixture
// covers code page references and entity escaping at once.
const QString kName = QStringLiteral("Моя схема & \"Ко\" <1>");

// Fields are in the order type, typeview, left, top, width, height, as the panelList rows spell
// out. The second panel has width 0 and height -1 to show that those values pass through the
// writer and reader unchanged.
std::vector<SchemePanel> fixturePanels() {
    return {{1, 0, 10, 20, 200, 180}, {8, 1, 220, 20, 0, -1}};
}

} // namespace

// Registers the vector type so that QTest can carry it as a data column in panelList_data.
Q_DECLARE_METATYPE(std::vector<int>)

class TstXmlStorage : public QObject {
    Q_OBJECT
  private slots:
    // A scheme built through the writer has exactly the bytes of the hand-written file.
    void writtenBytesMatchFixture() {
        const QByteArray expected = fixture("scheme_written.ipa");
        // An unreadable fixture would otherwise make the byte comparison below fail for the wrong
        // reason.
        QVERIFY(!expected.isEmpty());
        XmlAppStorage xml;
        // Keys name each level from the root element down, separated by backslashes.
        xml.writeString(QStringLiteral("scheme\\options\\name"), kName);
        xml.writeBoolean(QStringLiteral("scheme\\options\\readonly"), false);
        // The order of these writes has to match the order of the elements in the fixture, or the
        // byte comparison fails.
        writeSchemePanels(xml, fixturePanels());
        SchemeChart chart;
        chart.channelType = {1, 0, 4, 0, 0};
        chart.height = 173;
        chart.hasHeight = true;
        chart.visible = true;
        chart.hasVisible = true;
        writeSchemeChart(xml, chart);
        xml.writeString(QStringLiteral("scheme\\comment"), QString());
        QCOMPARE(xml.toBytes(), expected);
    }

    // Loading the fixture and serializing it again must give the same bytes, so the reader keeps
    // everything the writer produces.
    void fixtureReadsAndWritesBackByteForByte() {
        const QByteArray bytes = fixture("scheme_written.ipa");
        XmlAppStorage xml;
        QVERIFY2(xml.loadBytes(bytes), qPrintable(xml.errorString()));
        QCOMPARE(readSchemeOptions(xml).name, kName);
        // hasName tells a present name from a missing one, which the name string alone could not
        // do when it is empty.
        QVERIFY(readSchemeOptions(xml).hasName);
        QCOMPARE(readSchemePanels(xml), fixturePanels());
        const SchemeChart c = readSchemeChart(xml);
        QCOMPARE(c.channelType, (std::array<int, 5>{1, 0, 4, 0, 0}));
        QVERIFY(c.hasHeight && c.hasVisible && c.visible);
        QCOMPARE(c.height, 173);
        // With no writes since loadBytes, toBytes gives back the input exactly, line ends and
        // indentation included.
        QCOMPARE(xml.toBytes(), bytes);
        // And the save path gives the same bytes on disk, folder created on the way.
        QTemporaryDir dir;
        // The users/scheme folders do not exist in the new temporary folder, so saveFile has to
        // create them before it writes.
        const QString out = dir.filePath(QStringLiteral("users/scheme/x.ipa"));
        QString error;
        QVERIFY2(xml.saveFile(out, &error), qPrintable(error));
        QCOMPARE(readAll(out), bytes);
        // Saving the unchanged board again gives the same bytes.
        writeSchemePanels(xml, readSchemePanels(xml));
        QCOMPARE(xml.toBytes(), bytes);
        // An empty board leaves no panel entries.
        writeSchemePanels(xml, {});
        // An empty list removes the panels element itself, not only its entries.
        QVERIFY(!xml.exists(QStringLiteral("scheme\\panels")));
    }

    // The rows cover characters that need escaping, blanks at the ends that a parser might trim,
    // CR LF and tab, a zero character, and the empty string.
    void nameSurvivesWriteAndRead_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("cyrillic") << QStringLiteral("Приборы ВАЗ — ёЁ №1");
        QTest::newRow("ampersand") << QStringLiteral("A&B &amp; <x> 'q' \"w\"");
        QTest::newRow("blanks at the ends") << QStringLiteral("  два пробела  ");
        QTest::newRow("line break") << QStringLiteral("строка 1\r\nстрока 2\tтаб");
        QTest::newRow("zero character") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("empty") << QString();
    }
    void nameSurvivesWriteAndRead() {
        QFETCH(QString, name);
        XmlAppStorage xml;
        xml.writeString(QStringLiteral("scheme\\options\\name"), name);
        // Every byte is printable ASCII or CR/LF, so tabs, line breaks inside the value, the zero
        // character and non-ASCII letters must all be written as references.
        const QByteArray bytes = xml.toBytes();
        // The written file is plain ASCII with one element per line.
        for (char c : bytes)
            QVERIFY(uchar(c) < 128 && (uchar(c) >= 0x20 || c == '\r' || c == '\n'));
        XmlAppStorage back;
        QVERIFY2(back.loadBytes(bytes), qPrintable(back.errorString()));
        // The default "?" would show up if the empty name were treated as missing, so the empty
        // row proves that it is stored as present and empty.
        QCOMPARE(back.readString(QStringLiteral("scheme\\options\\name"), QStringLiteral("?")),
                 name);
        // A second write after the round trip gives the same bytes, so the encoding is stable
        // after one pass.
        QCOMPARE(back.toBytes(), bytes);
    }

    // Every character of the code page is stored as its code page byte and read back.
    void wholeCodePage() {
        QByteArray all;
        // Byte values 32 to 255 are turned into text through the code page, which covers every
        // code page character above the controls.
        for (int i = 32; i < 256; ++i)
            all += char(i);
        const QString text = fromCp1251(all);
        XmlAppStorage xml;
        xml.writeString(QStringLiteral("scheme\\v"), text);
        QByteArray expected;
        // Expected form: the five markup characters become named entities, and the leading blank
        // becomes a hex reference so it survives. Each byte from 128 up becomes a lower case hex
        // reference of its code page byte; for example i = 192 gives "&#xc0;". Every other ASCII
        // byte stays as it is.
        for (int i = 32; i < 256; ++i) {
            const char c = char(i);
            if (c == '&')
                expected += "&amp;";
            else if (c == '<')
                expected += "&lt;";
            else if (c == '>')
                expected += "&gt;";
            else if (c == '"')
                expected += "&quot;";
            else if (c == '\'')
                expected += "&apos;";
            else if (i == 32)
                expected += "&#x20;"; // a blank at the start
            else if (i >= 128)
                expected += "&#x" + QByteArray::number(i, 16) + ';';
            else
                expected += c;
        }
        // The value is the text of an element named v, so the whole escaped run must appear
        // between <v> and </v>.
        QVERIFY(xml.toBytes().contains("<v>" + expected + "</v>"));
        XmlAppStorage back;
        QVERIFY(back.loadBytes(xml.toBytes()));
        QCOMPARE(back.readString(QStringLiteral("scheme\\v")), text);
        // Characters outside the code page become '?'.
        xml.writeString(QStringLiteral("scheme\\w"), QStringLiteral("a\u4e2d\U0001F600b"));
        QCOMPARE(xml.readString(QStringLiteral("scheme\\w")), QStringLiteral("a??b"));
    }

    void panelList_data() {
        QTest::addColumn<QByteArray>("panels");
        // Each panel is flattened into six integers, so two panels compare as twelve values.
        QTest::addColumn<std::vector<int>>("expected"); // type, view, left, top, width, height...
        // Entries are read by consecutive number from 0. Because 2 is absent, the list ends and
        // entry 3 is never reached. Fields that are absent read as typeview 0 and -1 for each
        // extent.
        QTest::newRow("entries 0 1 3 give two")
            << QByteArray("<0><type>1</type></0><1><type>2</type></1><3><type>4</type></3>")
            << std::vector<int>{1, 0, -1, -1, -1, -1, 2, 0, -1, -1, -1, -1};
        // A negative type ends the list, and entry 2 after it is ignored.
        QTest::newRow("negative type ends the list")
            << QByteArray("<0><type>3</type></0><1><type>-1</type></1><2><type>4</type></2>")
            << std::vector<int>{3, 0, -1, -1, -1, -1};
        // Entry 0 has no type, so the list is empty even though entry 1 is complete.
        QTest::newRow("missing type ends the list")
            << QByteArray("<0><left>5</left></0><1><type>4</type></1>") << std::vector<int>{};
        QTest::newRow("no number as type ends the list")
            << QByteArray("<0><type>abc</type></0>") << std::vector<int>{};
        // A width and height of 0 come out of the reader unchanged.
        QTest::newRow("width and height 0 stay 0, board makes 150")
            << QByteArray("<0><type>1</type><typeview>1</typeview><left>3</left><top>4</top>"
                          "<width>0</width><height>0</height></0>")
            << std::vector<int>{1, 1, 3, 4, 0, 0};
        // Text that is not a plain decimal int reads -1: letters, a fraction, a value past the int
        // range, an empty element. Surrounding blanks are allowed, so " 12 " gives 12. A garbage
        // typeview reads -1, whereas a missing one reads 0.
        QTest::newRow("garbage numbers read -1")
            << QByteArray("<0><type>7</type><typeview>x</typeview><left>1.5</left>"
                          "<top>99999999999</top><width></width><height> 12 </height></0>")
            << std::vector<int>{7, -1, -1, -1, -1, 12};
        // Entry 0 is found even though it stands after entry 1, and field names match whatever
        // their letter case.
        QTest::newRow("order and case do not matter")
            << QByteArray("<1><TYPE>9</TYPE></1><0><Height>5</Height><Type>8</Type></0>")
            << std::vector<int>{8, 0, -1, -1, -1, 5, 9, 0, -1, -1, -1, -1};
        // Past what a screen shows: clamped before the board allocates anything for them.
        QTest::newRow("huge and negative extents clamped")
            << QByteArray("<0><type>1</type><left>2000000000</left><top>-7</top>"
                          "<width>99999999</width><height>-2</height></0>")
            << std::vector<int>{1, 0, kMaxSchemeExtent, 0, kMaxSchemeExtent, 0};
        // Only a negative or missing type ends the list. Kinds 0 and 200 are returned as they
        // stand.
        QTest::newRow("kinds outside the catalogue are passed on")
            << QByteArray("<0><type>0</type></0><1><type>200</type></1>")
            << std::vector<int>{0, 0, -1, -1, -1, -1, 200, 0, -1, -1, -1, -1};
    }
    void panelList() {
        QFETCH(QByteArray, panels);
        QFETCH(std::vector<int>, expected);
        XmlAppStorage xml;
        // The entries are wrapped in scheme and panels under the usual head, so each row gives
        // only the panel markup.
        QVERIFY2(xml.loadBytes(doc("<scheme><panels>" + panels + "</panels></scheme>")),
                 qPrintable(xml.errorString()));
        std::vector<int> got;
        for (const SchemePanel& p : readSchemePanels(xml))
            got.insert(got.end(), {p.type, p.typeview, p.left, p.top, p.width, p.height});
        QCOMPARE(got, expected);
    }

    void booleans_data() {
        // An empty element column means the document has no v element at all.
        QTest::addColumn<QByteArray>("element"); // empty: missing
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        // Only false, no and n (in any case) and the number 0 read false. Other numbers, text that
        // is not a number and an empty element all read true. Only a missing element gives the
        // default.
        QTest::newRow("TRUE") << QByteArray("<v>TRUE</v>") << false << true;
        QTest::newRow("true") << QByteArray("<v>true</v>") << false << true;
        QTest::newRow("Yes") << QByteArray("<v>Yes</v>") << false << true;
        QTest::newRow("y") << QByteArray("<v>y</v>") << false << true;
        QTest::newRow("FALSE") << QByteArray("<v>FALSE</v>") << true << false;
        QTest::newRow("no") << QByteArray("<v>no</v>") << true << false;
        QTest::newRow("N") << QByteArray("<v>N</v>") << true << false;
        QTest::newRow("0") << QByteArray("<v>0</v>") << true << false;
        QTest::newRow("1") << QByteArray("<v>1</v>") << false << true;
        QTest::newRow("-5") << QByteArray("<v>-5</v>") << false << true;
        QTest::newRow("no number means true") << QByteArray("<v>maybe</v>") << false << true;
        QTest::newRow("empty means true") << QByteArray("<v/>") << false << true;
        QTest::newRow("missing gives default true") << QByteArray() << true << true;
        QTest::newRow("missing gives default false") << QByteArray() << false << false;
    }
    void booleans() {
        QFETCH(QByteArray, element);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        XmlAppStorage xml;
        QVERIFY(xml.loadBytes(doc("<scheme>" + element + "</scheme>")));
        QCOMPARE(xml.readBoolean(QStringLiteral("scheme\\v"), def), expected);
    }

    // A present but unreadable value gives -1, while a missing one gives the default 42, so a
    // caller can tell a bad value from an absent one.
    void integers_data() {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<int>("expected"); // default 42
        QTest::newRow("decimal") << QByteArray("<v>123</v>") << 123;
        QTest::newRow("negative") << QByteArray("<v>-17</v>") << -17;
        // Blanks around the number are trimmed, CR LF included.
        QTest::newRow("blanks around") << QByteArray("<v>\r\n  8  </v>") << 8;
        QTest::newRow("letters") << QByteArray("<v>12a</v>") << -1;
        QTest::newRow("fraction") << QByteArray("<v>1.5</v>") << -1;
        // 2147483648 is one above the int maximum and reads -1, while the maximum itself, on the
        // next row, is accepted.
        QTest::newRow("too big") << QByteArray("<v>2147483648</v>") << -1;
        QTest::newRow("largest") << QByteArray("<v>2147483647</v>") << 2147483647;
        QTest::newRow("empty element") << QByteArray("<v/>") << -1;
        QTest::newRow("missing") << QByteArray() << 42;
        // v has no text of its own here, only a child element, so it reads -1.
        QTest::newRow("element with children") << QByteArray("<v><w>1</w></v>") << -1;
    }
    void integers() {
        QFETCH(QByteArray, element);
        QFETCH(int, expected);
        XmlAppStorage xml;
        QVERIFY(xml.loadBytes(doc("<scheme>" + element + "</scheme>")));
        QCOMPARE(xml.readInteger(QStringLiteral("scheme\\v"), 42), expected);
    }

    void textReferences_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        // Entity names match in any letter case.
        QTest::newRow("entity names in any case")
            << QByteArray("&AMP;&Lt;&gT;&QUOT;&apos;") << QStringLiteral("&<>\"'");
        // Hex and decimal references below 256 are taken as code page bytes rather than Unicode
        // code points. References above 255 are taken as Unicode.
        QTest::newRow("hex reference of a code page byte")
            << QByteArray("&#xC0;&#xe0;&#xA8;") << QStringLiteral("АаЁ");
        QTest::newRow("decimal reference") << QByteArray("&#192;&#65;") << QStringLiteral("АA");
        QTest::newRow("unicode reference above 255")
            << QByteArray("&#x416;&#x2116;") << QStringLiteral("Ж№");
        // Raw bytes of 128 and up are read through the code page, even though the declaration
        // names iso-8859-1.
        QTest::newRow("raw code page bytes") << QByteArray("\xC6\xE6") << QStringLiteral("Жж");
        // A lone &, unknown names and malformed numeric references are kept as literal text.
        QTest::newRow("unknown entity stays")
            << QByteArray("&nbsp; & &#xZZ; &#; &#x;") << QStringLiteral("&nbsp; & &#xZZ; &#; &#x;");
        // CDATA content is taken verbatim, with no entity decoding, and is joined to the text
        // around it.
        QTest::newRow("cdata") << QByteArray("a<![CDATA[<b>&amp;]]>c")
                               << QStringLiteral("a<b>&amp;c");
    }
    void textReferences() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        XmlAppStorage xml;
        QVERIFY2(xml.loadBytes(doc("<scheme><v>" + raw + "</v></scheme>")),
                 qPrintable(xml.errorString()));
        QCOMPARE(xml.readString(QStringLiteral("scheme\\v")), expected);
    }

    // A document can be marked as UTF-8 in two ways: a byte order mark, or an encoding named in
    // the declaration. Numeric references still work inside a UTF-8 document.
    void utf8Documents() {
        const QString name = QStringLiteral("Схема №2");
        XmlAppStorage bom;
        QVERIFY(bom.loadBytes("\xEF\xBB\xBF<scheme><options><name>" + name.toUtf8() +
                              "</name></options></scheme>"));
        QCOMPARE(readSchemeOptions(bom).name, name);
        XmlAppStorage declared;
        QVERIFY(declared.loadBytes("<?xml version='1.0' encoding='UTF-8'?><scheme><options><name>" +
                                   name.toUtf8() + "&#x416;</name></options></scheme>"));
        QCOMPARE(readSchemeOptions(declared).name, name + QStringLiteral("Ж"));
        // Written back in the one format of the program.
        QVERIFY(declared.toBytes().contains("&#xd1;&#xf5;&#xe5;&#xec;&#xe0; &#xb9;2&#xc6;"));
    }

    // Another root: the scheme lives in its child "scheme"; everything else stays.
    void otherRootName() {
        // The root is kamet, so keys that begin with scheme go to its child scheme. The window
        // element outside it must survive the rewrite.
        const QByteArray in = doc("<kamet>\r\n  <window>1</window>\r\n  <scheme>\r\n"
                                  "    <panels><0><type>5</type></0></panels>\r\n"
                                  "  </scheme>\r\n</kamet>\r\n");
        XmlAppStorage xml;
        QVERIFY(xml.loadBytes(in));
        QCOMPARE(readSchemePanels(xml).size(), size_t(1));
        QCOMPARE(readSchemePanels(xml).front().type, 5);
        writeSchemePanels(xml, {{6, 0, 1, 2, 3, 4}});
        // The write re-indents the whole document with two spaces per level and CR LF after every
        // element, including the untouched window element.
        QCOMPARE(xml.toBytes(), doc("<kamet>\r\n"
                                    "  <window>1</window>\r\n"
                                    "  <scheme>\r\n"
                                    "    <panels>\r\n"
                                    "      <0>\r\n"
                                    "        <type>6</type>\r\n"
                                    "        <typeview>0</typeview>\r\n"
                                    "        <left>1</left>\r\n"
                                    "        <top>2</top>\r\n"
                                    "        <width>3</width>\r\n"
                                    "        <height>4</height>\r\n"
                                    "      </0>\r\n"
                                    "    </panels>\r\n"
                                    "  </scheme>\r\n"
                                    "</kamet>\r\n"));
        // A root of another name without that child: nothing to read, and writing adds it.
        XmlAppStorage bare;
        // Root layout has no scheme child, so the scheme keys find nothing, and the root's own
        // child a cannot be reached as scheme\a.
        QVERIFY(bare.loadBytes(doc("<layout><a>1</a></layout>")));
        QVERIFY(readSchemePanels(bare).empty());
        QVERIFY(!bare.exists(QStringLiteral("scheme\\a")));
        bare.writeBoolean(QStringLiteral("scheme\\options\\readonly"), true);
        // A boolean is written as TRUE, and the new scheme child is added after the existing
        // children of the root.
        QCOMPARE(bare.toBytes(), doc("<layout>\r\n  <a>1</a>\r\n  <scheme>\r\n    <options>\r\n"
                                     "      <readonly>TRUE</readonly>\r\n    </options>\r\n"
                                     "  </scheme>\r\n</layout>\r\n"));
    }

    void unknownElementsKept() {
        // The input uses LF line ends and contains attributes, a comment, unknown elements and a
        // nested scheme element with its own panels.
        const QByteArray in =
            doc("<scheme version=\"2\">\n"
                "<!-- made by hand -->\n"
                "<options><name>x</name><author>\xC8\xE2\xE0\xED</author></options>\n"
                "<panels><0><type>1</type><color>red</color></0></panels>\n"
                "<chart><zoom mode='a'>2</zoom><channel1><type>3</type>"
                "</channel1></chart>\n"
                "<scheme><panels><0><type>2</type></0></panels></scheme>\n"
                "<extra/>\n"
                "</scheme>");
        XmlAppStorage xml;
        QVERIFY2(xml.loadBytes(in), qPrintable(xml.errorString()));
        // In the expected output, the nested scheme has lost its panels and shrinks to <scheme/>,
        // and the comment is gone. Attributes keep their original quote characters, and the raw
        // author bytes come out as hex references.
        writeSchemePanels(xml, {{2, 1, 0, 0, 100, 100}});
        // The panel entries are rewritten whole (also a nested copy); everything else stays,
        // attributes included.
        QCOMPARE(xml.toBytes(), doc("<scheme version=\"2\">\r\n"
                                    "  <options>\r\n"
                                    "    <name>x</name>\r\n"
                                    "    <author>&#xc8;&#xe2;&#xe0;&#xed;</author>\r\n"
                                    "  </options>\r\n"
                                    "  <panels>\r\n"
                                    "    <0>\r\n"
                                    "      <type>2</type>\r\n"
                                    "      <typeview>1</typeview>\r\n"
                                    "      <left>0</left>\r\n"
                                    "      <top>0</top>\r\n"
                                    "      <width>100</width>\r\n"
                                    "      <height>100</height>\r\n"
                                    "    </0>\r\n"
                                    "  </panels>\r\n"
                                    "  <chart>\r\n"
                                    "    <zoom mode='a'>2</zoom>\r\n"
                                    "    <channel1>\r\n"
                                    "      <type>3</type>\r\n"
                                    "    </channel1>\r\n"
                                    "  </chart>\r\n"
                                    "  <scheme/>\r\n"
                                    "  <extra/>\r\n"
                                    "</scheme>\r\n"));
    }

    void chartDefaults() {
        XmlAppStorage xml;
        QVERIFY(xml.loadBytes(doc("<scheme><chart><channel2><type>7</type></channel2>"
                                  "<visible>no</visible></chart></scheme>")));
        // Only channel2 is given, so the other four channel types read 0. There is no height, so
        // hasHeight is false. visible "no" sets hasVisible and reads false.
        const SchemeChart c = readSchemeChart(xml);
        QCOMPARE(c.channelType, (std::array<int, 5>{0, 7, 0, 0, 0}));
        QVERIFY(!c.hasHeight);
        QVERIFY(c.hasVisible);
        QVERIFY(!c.visible);
        // Without an options element, hasName and readOnly are both false.
        const SchemeOptions o = readSchemeOptions(xml);
        QVERIFY(!o.hasName);
        QVERIFY(!o.readOnly);
    }

    void treeOperations() {
        // This storage uses the root log. The same element can be reached with the root name, with
        // a leading backslash, or without the root name at all.
        XmlAppStorage xml(QStringLiteral("log"));
        xml.writeBoolean(QStringLiteral("log\\field\\set\\4"), true);
        xml.writeBoolean(QStringLiteral("log\\field\\set\\12"), false);
        // Names come back in the order they were created, so "4" comes before "12" and they are
        // not sorted as text.
        QCOMPARE(xml.childNames(QStringLiteral("log\\field\\set")),
                 (QStringList{QStringLiteral("4"), QStringLiteral("12")}));
        QVERIFY(xml.readBoolean(QStringLiteral("\\log\\field\\set\\4"), false));
        QVERIFY(xml.exists(QStringLiteral("field\\set\\12"))); // below the root without its name
        xml.deleteSubtree(QStringLiteral("log\\field\\set\\4"));
        QVERIFY(!xml.exists(QStringLiteral("log\\field\\set\\4")));
        // Deleting a path that does not exist changes nothing.
        xml.deleteSubtree(QStringLiteral("log\\nothing\\here")); // no effect, no crash
        // Deleting the root's own key removes all of its children but keeps the root element,
        // which is then written as <log/>.
        xml.deleteSubtree(QStringLiteral("log"));
        QCOMPARE(xml.toBytes(), doc("<log/>\r\n"));
        // Characters that would break the markup never reach an element name.
        xml.writeInteger(QStringLiteral("log\\a b<c>&d/e"), 1);
        XmlAppStorage back(QStringLiteral("log"));
        QVERIFY(back.loadBytes(xml.toBytes()));
        QCOMPARE(back.childNames(QStringLiteral("log")), QStringList{QStringLiteral("a_b_c__d_e")});
    }

    // Every spelling of a key reaches the same element, and a key met before (its converted form
    // is kept) reads the same as a fresh one, whatever the storage's root.
    void keyForms_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QByteArray>("element"); // as it stands in the written document
        // Root names match regardless of ASCII case, and A finds a.
        QTest::newRow("root name in another case")
            << QStringLiteral("log") << QStringLiteral("log\\a") << QStringLiteral("LOG\\A")
            << QByteArray("<a>");
        // Leading, doubled and trailing backslashes are ignored, so the written key becomes log,
        // b, c, and b\c reaches it below the root without naming it.
        QTest::newRow("leading and doubled backslashes")
            << QStringLiteral("log") << QStringLiteral("\\log\\\\b\\c\\") << QStringLiteral("b\\c")
            << QByteArray("<c>");
        // With root scheme, a key that begins with log is not the root, so log becomes a child of
        // scheme. Reading it back therefore needs scheme\log\a.
        QTest::newRow("root name below another root")
            << QStringLiteral("scheme") << QStringLiteral("log\\a")
            << QStringLiteral("scheme\\log\\a") << QByteArray("<log>");
        // Non-ASCII element names are written as raw code page bytes inside the tag, unlike
        // element text, which uses references.
        QTest::newRow("cyrillic name in the code page")
            << QStringLiteral("log") << QStringLiteral("log\\Поле") << QStringLiteral("log\\Поле")
            << QByteArray("<\xCF\xEE\xEB\xE5>");
        // The characters =, ", blank, ? and ! each become one underscore, so x="1" ?! gives
        // x__1____.
        QTest::newRow("markup characters and blanks")
            << QStringLiteral("log") << QStringLiteral("log\\x=\"1\" ?!")
            << QStringLiteral("log\\x__1____") << QByteArray("<x__1____>");
        // A character outside the code page becomes one underscore in a name, including the emoji
        // that takes two UTF-16 units.
        QTest::newRow("characters outside the code page")
            << QStringLiteral("log") << QStringLiteral("log\\a中b😀c")
            << QStringLiteral("log\\a_b_c") << QByteArray("<a_b_c>");
        // Case folding applies only to ASCII letters, so the two Cyrillic letters stay different
        // keys and the read finds nothing.
        QTest::newRow("ascii case only") << QStringLiteral("log") << QStringLiteral("log\\Ж")
                                         << QStringLiteral("log\\ж") << QByteArray();
    }
    void keyForms() {
        QFETCH(QString, root);
        QFETCH(QString, written);
        QFETCH(QString, read);
        QFETCH(QByteArray, element);
        // Twice over: the second round meets every key a second time.
        for (int round = 0; round < 2; ++round) {
            XmlAppStorage xml(root);
            xml.writeInteger(written, 7 + round);
            // The spelling used for the write reads the value back before any reload.
            QCOMPARE(xml.readInteger(written, -2), 7 + round);
            XmlAppStorage back(root);
            QVERIFY(back.loadBytes(xml.toBytes()));
            if (element.isEmpty()) {
                QCOMPARE(back.readInteger(read, -2), -2);
                QVERIFY(!back.exists(read));
                continue;
            }
            // On failure, the message shows the whole written document.
            QVERIFY2(xml.toBytes().contains(element), xml.toBytes().constData());
            QCOMPARE(back.readInteger(read, -2), 7 + round);
            // After the reload, both the written and the alternative spelling reach the same
            // element.
            QCOMPARE(back.readInteger(written, -2), 7 + round);
        }
    }

    // The text of an element is all its character data, whatever markup stands between the
    // pieces; blanks count only between pieces of text.
    void mixedText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // Blanks at either end of the whole text are trimmed, as is the text of child d. The CR LF
        // after "x y " and the blanks before z lie between pieces and are kept.
        QTest::newRow("blanks around child elements")
            << QByteArray("\r\n  <c/>\r\n  x y \r\n<d>1</d>  z\r\n")
            << QStringLiteral("x y \r\n  z");
        // A run made only of blanks is kept when it stands between two pieces of text.
        QTest::newRow("blanks alone between two pieces")
            << QByteArray("a<c/>  \t <d/>b") << QStringLiteral("a  \t b");
        QTest::newRow("only blanks and children")
            << QByteArray("\r\n <c/> \r\n <d/>\r\n ") << QString();
        // The trimming reaches into CDATA too, so the blanks inside the brackets are dropped.
        QTest::newRow("cdata after blanks")
            << QByteArray("  <![CDATA[ a&b ]]>  ") << QStringLiteral("a&b");
        QTest::newRow("references after a child")
            << QByteArray("A<c/>&amp;B &lt;&#xC0;") << QStringLiteral("A&B <А");
        // A < followed by a blank is read as text, not as the start of a tag.
        QTest::newRow("lone bracket after blanks") << QByteArray("  < x") << QStringLiteral("< x");
        // Comments and processing instructions add nothing, but the blanks on each side of the
        // instruction stay, which gives two blanks before c.
        QTest::newRow("comment between pieces")
            << QByteArray("a<!-- c -->b <?pi?> c") << QStringLiteral("ab  c");
    }
    void mixedText() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        XmlAppStorage xml(QStringLiteral("log"));
        // The load result is not checked, because only the text that is read matters in this test.
        xml.loadBytes(doc("<log><v>" + body + "</v></log>"));
        QCOMPARE(xml.readString(QStringLiteral("log\\v")), text);
        // And the text survives writing and reading again.
        XmlAppStorage back(QStringLiteral("log"));
        // The reformatted document must load without error and give the same text.
        QVERIFY(back.loadBytes(xml.toBytes()));
        QCOMPARE(back.readString(QStringLiteral("log\\v")), text);
    }

    void files() {
        QTemporaryDir dir;
        XmlAppStorage xml;
        // A missing file is a fresh, empty scheme.
        QVERIFY(!xml.save()); // no file named yet
        // Loading a missing path succeeds and keeps the name, so the first save creates the file.
        QVERIFY(xml.loadFile(dir.filePath(QStringLiteral("none.ipa"))));
        QCOMPARE(xml.fileName(), dir.filePath(QStringLiteral("none.ipa")));
        QVERIFY(xml.save());
        QCOMPARE(readAll(xml.fileName()), xml.toBytes());
        // A successful save leaves no error message behind.
        QVERIFY(xml.errorString().isEmpty());
        QVERIFY(readSchemePanels(xml).empty());
        // A folder or an empty file is not.
        QVERIFY(!xml.loadFile(dir.path()));
        QVERIFY(!xml.errorString().isEmpty());
        const QString empty = dir.filePath(QStringLiteral("empty.ipa"));
        QFile(empty).open(QIODevice::WriteOnly);
        QVERIFY(!xml.loadFile(empty));
        // A save that cannot happen leaves the old file alone and says why.
        const QString good = dir.filePath(QStringLiteral("good.ipa"));
        xml.writeInteger(QStringLiteral("scheme\\panels\\0\\type"), 1);
        QVERIFY(xml.saveFile(good));
        const QByteArray before = readAll(good);
        QString error;
        // good.ipa is a file, so no folder can be made beneath it. The save fails with a reason,
        // and the existing file keeps its bytes.
        QVERIFY(!xml.saveFile(good + QStringLiteral("/sub/x.ipa"), &error)); // parent is a file
        QVERIFY(!error.isEmpty());
        QCOMPARE(readAll(good), before);
    }

    // Damaged input loads what it can, says it is damaged, and never crashes or hangs.
    void damagedInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Each row gives how many panels must still be read from what was salvaged.
        QTest::addColumn<int>("panels");
        const QByteArray good = fixture("scheme_written.ipa");
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("blanks") << QByteArray(" \r\n\t") << 0;
        QTest::newRow("plain text") << QByteArray("type=1\nleft=2\n") << 0;
        QTest::newRow("binary") << QByteArray("\x00\x01\xFF<\x00>\x7F", 7) << 0;
        // The cut falls just before <1>, so only panel 0 is complete. On the next row, the half
        // tag "<1" is dropped and the count stays 1.
        QTest::newRow("cut after first panel") << good.left(good.indexOf("<1>")) << 1;
        QTest::newRow("cut inside a tag") << good.left(good.indexOf("<1>") + 2) << 1;
        // Twenty bytes end inside the declaration, so no root is read.
        QTest::newRow("cut in declaration") << good.left(20) << 0;
        // Stray end tags are skipped, and the panel between them is still read.
        QTest::newRow("stray end tags") << doc("<scheme></x><panels><0><type>3</type></0></y>"
                                               "</panels></scheme>")
                                        << 1;
        // </panels> also closes the open <0>, and its type still counts.
        QTest::newRow("unclosed child")
            << doc("<scheme><panels><0><type>3</type></panels></scheme>") << 1;
        QTest::newRow("two roots") << doc("<scheme/><scheme/>") << 0;
        QTest::newRow("lone brackets") << doc("<scheme><a>1 < 2 > 0</a>< /><</scheme>") << 0;
        QTest::newRow("unterminated comment") << doc("<scheme><!-- ") << 0;
        QTest::newRow("slashes in a foreign root")
            << QByteArray("<?xml on=\"1\"?>\r\n<kamet//>panels><chart</scheme></kamet>") << 0;
        QTest::newRow("zero byte reference")
            << doc("<scheme><options><name>a&#x00;b</name></options><x") << 0;
    }
    void damagedInput() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, panels);
        XmlAppStorage xml;
        // Every row must report failure with a message, even when some panels were salvaged.
        QVERIFY(!xml.loadBytes(bytes));
        QVERIFY(!xml.errorString().isEmpty());
        QCOMPARE(int(readSchemePanels(xml).size()), panels);
        // Whatever was read writes out as a document that reads back cleanly.
        XmlAppStorage back;
        // Whatever tree was salvaged serializes into a document that loads without error and is
        // stable on the next write.
        QVERIFY2(back.loadBytes(xml.toBytes()), qPrintable(back.errorString()));
        QCOMPARE(back.toBytes(), xml.toBytes());
        // And so does it after the board saved its panels into it.
        writeSchemePanels(back, {{1, 0, 0, 0, 0, 0}});
        XmlAppStorage again;
        QVERIFY2(again.loadBytes(back.toBytes()), qPrintable(again.errorString()));
        QCOMPARE(readSchemePanels(again).size(), size_t(1));
    }

    // Elements with many children are looked up through an index: the same answers as a walk
    // (the first of a name, letter case aside), and a change of the tree is seen at once.
    void manyChildrenLookUps() {
        // There are 300 children x0 to x299, each holding its own index, then two names that
        // differ only in case. A second panels element and 40 empty ones follow, all siblings
        // named panels.
        QByteArray body = "<scheme><panels>";
        for (int i = 0; i < 300; ++i)
            body += "<x" + QByteArray::number(i) + ">" + QByteArray::number(i) + "</x" +
                    QByteArray::number(i) + ">";
        body += "<Dup>first</Dup><DUP>second</DUP></panels><panels><x1>other</x1></panels>";
        for (int i = 0; i < 40; ++i)
            body += "<panels/>";
        body += "</scheme>";
        XmlAppStorage xml;
        QVERIFY(xml.loadBytes(doc(body)));
        QCOMPARE(xml.readInteger(QStringLiteral("scheme\\panels\\x0"), -5), 0);
        // The index match ignores letter case in both the element name and the child name.
        QCOMPARE(xml.readInteger(QStringLiteral("scheme\\PANELS\\X299"), -5), 299);
        // Of Dup and DUP, the first one wins.
        QCOMPARE(xml.readString(QStringLiteral("scheme\\panels\\dup")), QStringLiteral("first"));
        QCOMPARE(xml.readInteger(QStringLiteral("scheme\\panels\\x300"), -5), -5);
        // A write, a removal, a copy: the look-ups follow.
        xml.writeInteger(QStringLiteral("scheme\\panels\\x300"), 7);
        QCOMPARE(xml.readInteger(QStringLiteral("scheme\\panels\\x300"), -5), 7);
        xml.deleteSubtree(QStringLiteral("scheme\\panels\\dup"));
        // After the delete, exists finds no child named dup in any case, so DUP is gone as well.
        QVERIFY(!xml.exists(QStringLiteral("scheme\\panels\\dup")));
        // The copy holds a tree of its own, which is still readable below after xml is cleared.
        const XmlAppStorage copy = xml;
        QCOMPARE(copy.readInteger(QStringLiteral("scheme\\panels\\x150"), -5), 150);
        // Clearing the element removes its 40 same-named siblings in one pass.
        xml.clearSubtree(QStringLiteral("scheme\\panels"));
        QCOMPARE(xml.childNames(QStringLiteral("scheme")), QStringList{QStringLiteral("panels")});
        QVERIFY(!xml.exists(QStringLiteral("scheme\\panels\\x0")));
        QCOMPARE(copy.readInteger(QStringLiteral("scheme\\panels\\x0"), -5), 0);
    }

    // A scheme or log.ini that could not be read whole is not silently replaced by the part
    // that was read: the user's save keeps the old file as .bak first, and only that once.
    void unreadFileIsKeptAsBakOnSave_data() {
        QTest::addColumn<QByteArray>("onDisk");
        const QByteArray good = fixture("scheme_written.ipa");
        // The rows give three ways a file fails to load: cut off, binary, or larger than
        // kMaxFileSize, since the x run alone already has that size.
        QTest::newRow("cut short") << good.left(good.indexOf("<1>") + 2);
        QTest::newRow("binary") << QByteArray("\x00\x01\xFF<\x00>\x7F", 7);
        QTest::newRow("too large")
            << "<scheme><v>" + QByteArray(XmlAppStorage::kMaxFileSize, 'x') + "</v></scheme>";
    }
    void unreadFileIsKeptAsBakOnSave() {
        QFETCH(QByteArray, onDisk);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.ini"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(onDisk);
        }
        XmlAppStorage xml;
        // A failed load sets loadFailed but leaves modified false.
        QVERIFY(!xml.loadFile(path));
        QVERIFY(xml.loadFailed());
        QVERIFY(!xml.modified());
        xml.writeInteger(QStringLiteral("scheme\\panels\\0\\type"), 1);
        QVERIFY(xml.modified());
        // The first save copies the unread file byte for byte to path.bak, then clears loadFailed
        // and modified.
        QVERIFY(xml.save());
        QCOMPARE(readAll(path + QStringLiteral(".bak")), onDisk);
        QVERIFY(!xml.loadFailed());
        QVERIFY(!xml.modified());
        // The next save replaces only the program's own file; the copy stays as it was.
        xml.writeInteger(QStringLiteral("scheme\\panels\\1\\type"), 2);
        // With loadFailed cleared, this save makes no new copy, and the .bak keeps the first
        // unread bytes.
        QVERIFY(xml.save());
        QCOMPARE(readAll(path + QStringLiteral(".bak")), onDisk);
        // A file that was read whole is replaced without a copy.
        XmlAppStorage good;
        const QString other = dir.filePath(QStringLiteral("good.ipa"));
        // A missing file counts as read whole, so two saves in a row still make no .bak.
        QVERIFY(good.loadFile(other));
        QVERIFY(good.save());
        QVERIFY(good.save());
        QVERIFY(!QFileInfo::exists(other + QStringLiteral(".bak")));
    }

    void hostileSizes() {
        // Deep nesting is cut at the depth limit, not followed down the stack.
        QByteArray deep = "<scheme>";
        // 100000 open tags with no end tags are not followed all the way down, and the load
        // reports the damage.
        for (int i = 0; i < 100000; ++i)
            deep += "<a>";
        XmlAppStorage xml;
        QVERIFY(!xml.loadBytes(deep));
        QByteArray back = xml.toBytes();
        // The salvaged tree holds exactly kMaxDepth - 1 a elements.
        QCOMPARE(int(back.count("<a")), XmlAppStorage::kMaxDepth - 1);
        // Very many panel entries: the list stops at the board's limit.
        QByteArray many = "<scheme><panels>";
        // Entries are numbered 0 to 2999 and the document is well formed, so loading succeeds
        // while the list stops at kMaxSchemePanels.
        for (int i = 0; i < 3000; ++i)
            many += "<" + QByteArray::number(i) + "><type>1</type></" + QByteArray::number(i) + ">";
        many += "</panels></scheme>";
        QVERIFY(xml.loadBytes(many));
        QCOMPARE(int(readSchemePanels(xml).size()), kMaxSchemePanels);
        // A megabyte of ampersands is text, read in linear time.
        QVERIFY(xml.loadBytes("<scheme><v>" + QByteArray(1 << 20, '&') + "</v></scheme>"));
        QCOMPARE(xml.readString(QStringLiteral("scheme\\v")).size(), 1 << 20);
    }
};

// The test runs without a GUI application object. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TstXmlStorage)
#include "tst_xmlstorage.moc"

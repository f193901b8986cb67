/*
 * Builds the main window, loads a bitmap, counts its boxes at the chosen grid size and shows the
 * painted result with four counters. LoadedImage, which belongs to Document, stays the unpainted
 * source; WorkImage takes the paint and is what gets shown and saved. Signals run through Guarded
 * into the handlers, and most changes end in Refresh, which counts, paints and leaves the result
 * in Last. ConfirmSize then passes Last on to Document's series, so that sizes merely passed
 * through while typing are not recorded. The constructor creates the controls first, fits them to
 * the font and connects the handlers near the end.
 */
#include "ui/Unit1.h"

#include <algorithm>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>

#include "paint/BoxCount.h"
#include "paint/CounterText.h"
#include "paint/Mesh.h"
#include "bitmap/UprightSave.h"
#include "platform/Convert.h"
#include "ui/About.h"
#include "ui/ErrorBox.h"
#include "ui/Fonts.h"
#include "ui/ScreenPlacement.h"
#include "ui/SeriesWindow.h"

namespace {

constexpr uint32_t kWhite = 0x00FFFFFF;
// Shown until the first count. LongestCounterWidth measures it too, so a label sized there can
// hold it.
const QString kZeroCounter = QStringLiteral("00000000000");

// Bitmap file names go to the store in the file system's encoding.
std::string FileName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

// Gives a new control its object name and a fixed place in its parent's coordinates. Returning the
// pointer with its own type lets a control be created, placed and assigned in one expression.
template <class Widget>
Widget* Place(Widget* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

QLabel* Caption(QWidget* parent, const char* name, const QString& text, QRect box) {
    return Place(new QLabel(text, parent), name, box.x(), box.y(), box.width(), box.height());
}

QString DecimalSeparator() {
    return QLocale::system().decimalPoint();
}

// Builds a counter label in bold. The width is measured after the bold font is set, because bold
// digits are usually wider than those of the regular face.
QLabel* Counter(QWidget* parent, const char* name, const QString& accessibleName, QRect box) {
    QLabel* label =
        Place(new QLabel(kZeroCounter, parent), name, box.x(), box.y(), box.width(), box.height());
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    // Wide enough for any count; it keeps its place and grows to the right.
    label->resize(std::max(box.width(),
                           LongestCounterWidth(label->fontMetrics(), DecimalSeparator()) + 2),
                  box.height());
    // Right-aligned, the decimals line up and a count stays clear of its caption.
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A screen reader says what the counter is, then what it shows.
    label->setAccessibleName(accessibleName);
    label->setAccessibleDescription(kZeroCounter);
    return label;
}

// The accessible description has to change together with the text; otherwise a screen reader would
// go on reading the previous count.
void SetCounter(QLabel* counter, double value) {
    const QString text =
        QString::fromStdString(FormatCounter(value, DecimalSeparator().toStdString()));
    counter->setText(text);
    counter->setAccessibleDescription(text);
}

// How far a control may reach to the right: up to the nearest sibling beside
// it (overlapping it vertically, starting right of its left edge), or to the
// parent's edge, inside a group box's frame.
int RoomRight(const QWidget* w) {
    // The result is a width measured from the left edge of w, not a coordinate. Label5 stands at x
    // 456 in rows 407 to 419, and Label13 at x 516 overlaps those rows, so the room is 516 - 456 =
    // 60. Label14 has no sibling beside it in the group box and gets 283 - 2 - 71 = 210.
    const QWidget* parent = w->parentWidget();
    int right = parent->width() - (qobject_cast<const QGroupBox*>(parent) != nullptr ? 2 : 0);
    for (const QObject* o : parent->children()) {
        const auto* other = qobject_cast<const QWidget*>(o);
        // Child windows are skipped because their geometry is in screen coordinates and they take
        // no room in the parent.
        if (other == nullptr || other == w || other->isWindow()) {
            continue;
        }
        const QRect g = other->geometry();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 on both sides.
        // Controls that merely touch, one ending at row 28 and the next starting there, do not
        // count as overlapping.
        if (g.left() > w->x() && g.top() < w->geometry().bottom() + 1 &&
            g.bottom() + 1 > w->y()) {
            right = std::min(right, g.left());
        }
    }
    return right - w->x();
}

// A caption or check box grows to the right to show its text in the window's
// font, up to its neighbour; where even that is too narrow, its font is
// condensed (a narrower face of the same family, or a horizontal squeeze)
// until the text fits.
template <class Widget, class Needed> void FitText(Widget* w, Needed needed) {
    // The room depends on the position and height of w, not on its width, so it stays valid after
    // the resize below. With 60 pixels of room, a caption needing 45 grows to 45, and one needing
    // 70 stops at 60 and is then condensed. Taking the larger of room and present width keeps a
    // control in a tight place from shrinking.
    const int room = RoomRight(w);
    if (needed(w) > w->width()) {
        w->resize(std::min(needed(w), std::max(room, w->width())), w->height());
    }
    // The need is measured again after each step of one percent, since the width follows the font.
    // The loop ends at a stretch of 70 even if the text is still too wide, which keeps the letters
    // readable.
    for (int stretch = 99; needed(w) > w->width() && stretch >= 70; --stretch) {
        QFont f = w->font();
        f.setStretch(stretch);
        w->setFont(f);
    }
}

int LabelNeeds(const QLabel* l) {
    return l->fontMetrics().horizontalAdvance(l->text()) + 1;
}

// The size hint includes the tick box and its spacing as well as the text, which a plain text
// measurement would miss.
int CheckBoxNeeds(const QCheckBox* c) {
    return c->sizeHint().width();
}

} // namespace

// Measures the longest texts a counter may have to hold and returns the widest in pixels. With 0
// as the widest digit and a point as separator, these include -000000000000.0000 and
// -0.00000000000E308. Counter adds a small margin and sizes its label by the result, so a count
// can change without the layout moving.
int LongestCounterWidth(const QFontMetrics& metrics, const QString& separator) {
    // The widest digit stands for every digit.
    QChar widest = u'0';
    // In a font whose digits share one width, no comparison succeeds and 0 stays the choice.
    for (char16_t d = u'1'; d <= u'9'; ++d) {
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest)) {
            widest = QChar(d);
        }
    }
    const QString fixed = QStringLiteral("-") + QString(12, widest) + separator + QString(4, widest);
    const QString scientific =
        QStringLiteral("-") + widest + separator + QString(11, widest) + QStringLiteral("E308");
    int width = 0;
    for (const QString& text : {fixed, scientific, QStringLiteral("-INF"), QStringLiteral("NAN"),
                                kZeroCounter}) {
        width = std::max(width, metrics.horizontalAdvance(text));
    }
    return width;
}

// Works on a copy of the label's palette and replaces just the text colour, in the active,
// inactive and disabled groups alike. The other palette roles stay as they were.
void SetTextColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// The order of the steps matters. CreateGridSize needs Label9 from CreateCounters and UpDown1,
// CreateStrip needs the final width of Client, and FitCaptions needs all the controls in place to
// measure the room between them.
TForm1::TForm1(IDialogs& dialogs, QWidget* parent) : QWidget(parent), Dialogs(dialogs) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quimbrel"));
    setFont(DefaultFont());
    move(kPosition);
    Document = new TPictureDocument(this);
    Scroller = new QScrollArea(this);
    Scroller->setObjectName(QStringLiteral("Scroller"));
    Scroller->setAccessibleName(QStringLiteral("Window contents"));
    Scroller->setFrameShape(QFrame::NoFrame);
    Scroller->setFocusPolicy(Qt::NoFocus);
    // Client keeps its own size inside the scroll area, so a window smaller than the layout gets
    // scroll bars instead of squeezed controls.
    Scroller->setWidgetResizable(false);
    Scroller->horizontalScrollBar()->setAccessibleName(QStringLiteral("Scroll across"));
    Scroller->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll down"));
    Client = new QWidget;
    Client->setObjectName(QStringLiteral("Client"));
    Client->setAccessibleName(QStringLiteral("Quimbrel"));
    Scroller->setWidget(Client);
    Scroller->viewport()->setAutoFillBackground(false);

    // Creation order is stacking order: "&About" lies over the picture panel.
    CreateCounters();
    Button1 = Place(new QPushButton(QStringLiteral("&Save"), Client), "Button1", 89, 407, 73, 25);
    // Saving, the arrows and the Draw group stay disabled until Button2Click has loaded a picture.
    Button1->setEnabled(false);
    CreateImageArea();
    UpDown1 = Place(new TUpDown(Client, 2, 100, 20, 1), "UpDown1", 145, 448, 15, 21);
    UpDown1->setAccessibleName(QStringLiteral("Grid size arrows"));
    UpDown1->UpButton->setAccessibleName(QStringLiteral("Larger grid size"));
    UpDown1->DownButton->setAccessibleName(QStringLiteral("Smaller grid size"));
    UpDown1->setEnabled(false);
    Button2 =
        Place(new QPushButton(QStringLiteral("&Load *.bmp"), Client), "Button2", 7, 407, 75, 25);
    CreateDrawGroup();
    CreateGridSize();
    Button3 = Place(new QPushButton(QStringLiteral("&About"), Client), "Button3", 522, 368, 75, 25);
    // The client area of the original layout, wider where the counters need it,
    // and the strip below it.
    int width = 609;
    // Keeps 15 pixels free to the right of the widest counter. A counter of the laid-out width
    // ends at 516 + 78 = 594, and 594 + 15 gives the 609 above; a wider font pushes the edge out.
    for (const QLabel* counter : {Label10, Label11, Label12, Label13}) {
        width = std::max(width, counter->geometry().right() + 1 + 15);
    }
    Client->resize(width, kStripTop + kStripHeight);
    CreateStrip();
    FitCaptions();
    resize(Client->size());
    SetTabOrder();
    // The timer confirms a typed size after a pause. It fires once per start, and Edit1Change
    // starts it again at each change of the text.
    ConfirmTimer.setSingleShot(true);
    ConfirmTimer.setInterval(kConfirmMs);

    // Only now, with every control in its initial state, do events reach the handlers.
    ConnectHandlers();
    FormCreate();
}

TForm1::~TForm1() {
    // The Series window goes first: a count it runs reads LoadedImage.
    Form2.reset();
}

void TForm1::CreateCounters() {
    Label5 = Caption(Client, "Label5", QStringLiteral("Black:"), {456, 407, 30, 13});
    Label6 = Caption(Client, "Label6", QStringLiteral("BlackWhite"), {456, 423, 55, 13});
    Label7 = Caption(Client, "Label7", QStringLiteral("White"), {456, 439, 28, 13});
    Label8 = Caption(Client, "Label8", QStringLiteral("B + BW"), {456, 457, 37, 13});
    Label9 = Caption(Client, "Label9", QStringLiteral("Set Grid Size"), {10, 452, 61, 13});
    Label10 = Counter(Client, "Label10", QStringLiteral("BlackWhite count"), {516, 424, 78, 13});
    Label11 = Counter(Client, "Label11", QStringLiteral("White count"), {516, 440, 78, 13});
    Label12 = Counter(Client, "Label12", QStringLiteral("B + BW count"), {516, 456, 78, 13});
    Label13 = Counter(Client, "Label13", QStringLiteral("Black count"), {516, 408, 78, 13});
    // The counters take the same initial colours as the swatches in CreateDrawGroup. Recolour
    // later changes a swatch and its counter together, so the two places must agree.
    SetTextColor(Label10, ColorFromValue(kInitialBlackWhiteColor));
    SetTextColor(Label11, ColorFromValue(kInitialWhiteColor));
    SetTextColor(Label13, ColorFromValue(kInitialBlackColor));
}

void TForm1::CreateImageArea() {
    Panel1 = Place(new TPanel(Client, TPanel::Bevel::Raised), "Panel1", 5, 0, 600, 400);
    Panel1->setAccessibleName(QStringLiteral("Picture area"));
    Image1 = Place(new TImage(Panel1, kImageWidth, kImageHeight), "Image1", 1, 1, kImageWidth,
                   kImageHeight);
    Image1->setAccessibleName(QStringLiteral("Picture"));
}

// Positions in here are relative to GroupBox1. Disabling the box disables its swatches and check
// boxes too, so one call in Button2Click releases the whole group.
void TForm1::CreateDrawGroup() {
    GroupBox1 = Place(new TGroupBox(QStringLiteral("Draw"), Client), "GroupBox1", 167, 402, 283, 69);
    GroupBox1->setEnabled(false);
    const auto swatch = [this](const char* name, int32_t color, const char* accessible, int x) {
        auto* label = Place(new TSwatchLabel(GroupBox1, color), name, x, 43, 50, 20);
        label->setAccessibleName(QString::fromLatin1(accessible));
        return label;
    };
    Label1 = swatch("Label1", kInitialMeshColor, "Mesh colour", 8);
    Label2 = swatch("Label2", kInitialBlackColor, "Black colour", 81);
    Label3 = swatch("Label3", kInitialBlackWhiteColor, "BlackWhite colour", 154);
    Label4 = swatch("Label4", kInitialWhiteColor, "White colour", 224);
    Label14 = Caption(GroupBox1, "Label14", QStringLiteral("Click Labels To Change Color"),
                      {71, 28, 140, 13});
    const auto toggle = [this](const char* name, const char* text, bool on, QRect box) {
        auto* check = Place(new QCheckBox(QString::fromLatin1(text), GroupBox1), name, box.x(),
                            box.y(), box.width(), box.height());
        // Set before ConnectHandlers runs, so the initial ticks do not start a count.
        check->setChecked(on);
        return check;
    };
    CheckBox1 = toggle("CheckBox1", "Mesh", true, {8, 13, 50, 15});
    CheckBox2 = toggle("CheckBox2", "Black", true, {81, 13, 50, 15});
    CheckBox3 = toggle("CheckBox3", "White", true, {224, 13, 50, 15});
    CheckBox4 = toggle("CheckBox4", "BlackWhite", false, {142, 13, 80, 15});
}

// Label9 and UpDown1 must exist already: the label becomes the name and buddy of the edit field,
// and the arrows are tied to the field.
void TForm1::CreateGridSize() {
    Edit1 = Place(new QLineEdit(QStringLiteral("20"), Client), "Edit1", 88, 448, 57, 21);
    Edit1->setAccessibleName(Label9->text());
    Label9->setBuddy(Edit1);
    UpDown1->SetBuddy(Edit1);
}

void TForm1::CreateStrip() {
    Button4 = Place(new QPushButton(QStringLiteral("Se&ries\u2026"), Client), "Button4", 7,
                    kStripTop + 3, 75, 25);
    Button4->setAccessibleName(QStringLiteral("Series"));
    Label15 = Place(new QLabel(Client), "Label15", 89, kStripTop + 3, Client->width() - 89 - 7, 25);
    Label15->setAccessibleName(QStringLiteral("Picture file"));
    // A file name may contain characters such as < and &, which a label could otherwise take for
    // markup.
    Label15->setTextFormat(Qt::PlainText);
    // Gets no geometry here; FitCaptions places it at the right edge once its width in the
    // window's font is known.
    CheckBox5 = new QCheckBox(QStringLiteral("&Whole picture"), Client);
    CheckBox5->setObjectName(QStringLiteral("CheckBox5"));
    CheckBox5->setAccessibleName(QStringLiteral("Whole picture"));
    CheckBox5->setToolTip(QStringLiteral("Show the whole picture scaled to fit the picture area"));
    CheckBox5->setEnabled(false);
}

void TForm1::FitCaptions() {
    for (QLabel* caption : {Label5, Label6, Label7, Label8, Label9, Label14}) {
        FitText(caption, LabelNeeds);
    }
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4}) {
        FitText(box, CheckBoxNeeds);
    }
    // "Se&ries…" in a font wider than the one the buttons were laid out for.
    Button4->resize(std::max(Button4->width(), Button4->sizeHint().width()), Button4->height());
    const int boxWidth = CheckBox5->sizeHint().width();
    CheckBox5->setGeometry(Client->width() - 7 - boxWidth, kStripTop + 3, boxWidth, 25);
    // The label takes what is left between the button and the check box. QRect::right() is the
    // last column inside, so a button at 7 with width 75 has right() 81 and the label starts at
    // 89. With the check box at 500 its width is 500 - 81 - 16 = 403, and it ends 8 pixels before
    // the box.
    Label15->setGeometry(Button4->geometry().right() + 8, Label15->y(),
                         CheckBox5->x() - Button4->geometry().right() - 16, Label15->height());
}

void TForm1::SetTabOrder() {
    // Panel, image, arrows and swatches take no focus; the group's boxes follow
    // in their own order where the group stands; the strip comes last.
    QWidget* const order[] = {Button1,   Button2,   CheckBox1, CheckBox2, CheckBox3,
                              CheckBox4, Edit1,     Button3,   Button4, CheckBox5};
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

// Arguments of the signals, such as the new text or tick state, are dropped; the handlers read the
// controls themselves. Passing this as context ends the connections together with the form.
void TForm1::ConnectHandlers() {
    const auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            Guarded(Dialogs, this, [this, handler] { (this->*handler)(); });
        });
    };
    bind(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    bind(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    bind(Button3, &QPushButton::clicked, &TForm1::Button3Click);
    bind(Button4, &QPushButton::clicked, &TForm1::Button4Click);
    bind(CheckBox5, &QCheckBox::toggled, &TForm1::CheckBox5Click);
    bind(Edit1, &QLineEdit::textChanged, &TForm1::Edit1Change);
    for (QCheckBox* box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4}) {
        // One handler serves the four boxes, because Refresh reads the state of each of them
        // anyway.
        bind(box, &QCheckBox::toggled, &TForm1::CheckBox1Click);
    }
    bind(Label1, &TClickLabel::clicked, &TForm1::Label1Click);
    bind(Label2, &TClickLabel::clicked, &TForm1::Label2Click);
    bind(Label3, &TClickLabel::clicked, &TForm1::Label3Click);
    bind(Label4, &TClickLabel::clicked, &TForm1::Label4Click);
    // A typed grid size enters the series once it is confirmed.
    connect(Edit1, &QLineEdit::editingFinished, this, [this] { ConfirmSize(); });
    connect(&ConfirmTimer, &QTimer::timeout, this, [this] { ConfirmSize(); });
    // An arrow step is a finished choice, so it is confirmed at once without waiting for
    // ConfirmTimer.
    UpDown1->OnStepped = [this] { ConfirmSize(); };
    connect(Document, &TPictureDocument::sizeRequested, this, [this](int32_t size) {
        Guarded(Dialogs, this, [this, size] { ShowSize(size); });
    });
}

// --- Handlers ---

void TForm1::FormCreate() {
    LoadedImage = &Document->Picture();
    WorkImage = std::make_unique<TFastBMP>();
    Document->SetPainted(WorkImage.get());
}

void TForm1::Button2Click() {
    const std::optional<QString> name = Dialogs.OpenPicture(this);
    if (!name) {
        return;
    }
    // A count of the old picture in the background reads it: it stops first.
    Document->BeginLoad();
    gdi::HDC surface = Image1->Canvas();
    gdi::FillRect(surface, 0, 0, Image1->width(), Image1->height(), kWhite);
    Image1->update(); // a cleared area shows as soon as events run, even if the load fails
    LoadedImage->LoadBmpFile(FileName(*name), kDefaultMaxPixels);
    // WorkImage starts as an exact copy, which is why the Refresh below can do without a reset.
    WorkImage->CopyFrom(*LoadedImage);
    // A new picture starts a new series.
    Document->Loaded(*name);
    Label15->setText(QStringLiteral("%1    %2 \u00d7 %3 pixels")
                         .arg(QFileInfo(*name).fileName())
                         .arg(LoadedImage->Width)
                         .arg(LoadedImage->Height));
    Label15->setAccessibleDescription(Label15->text());
    // The bare picture is drawn and the controls are enabled before Refresh, which throws if the
    // grid size is not a number. The picture is then on view all the same, and the size can be
    // corrected.
    ShowPicture(*LoadedImage);
    Edit1->setEnabled(true);
    UpDown1->setEnabled(true);
    Button1->setEnabled(true);
    GroupBox1->setEnabled(true);
    CheckBox5->setEnabled(true);
    Refresh();
    // The size in the field was not typed just now, so it enters the new series at once.
    ConfirmSize();
}

// Typing 25 passes through 2: both are counted and shown, but 2 is recorded only if the typing
// pauses there long enough. The timer starts before Refresh because Refresh may throw; ConfirmSize
// then finds Last empty and records nothing.
void TForm1::Edit1Change() {
    Confirmed.reset();
    ConfirmTimer.start();
    Refresh(true);
}

void TForm1::CheckBox5Click() {
    gdi::HDC surface = Image1->Canvas();
    // Without scaling, ShowPicture leaves the area around the picture alone, so the remains of a
    // scaled view have to be cleared first. The counts do not depend on the view, and no recount
    // is needed.
    gdi::FillRect(surface, 0, 0, Image1->width(), Image1->height(), kWhite);
    ShowPicture(*WorkImage);
    Image1->repaint();
}

// Reached from the timer, the end of editing, an arrow step, a load and ShowSize. It records the
// size that was last counted, not the text of the field, so size and sums belong together.
void TForm1::ConfirmSize() {
    ConfirmTimer.stop();
    if (Last && Document->HasPicture()) {
        Confirmed = Last->size;
        Document->Record(Last->size, Last->sums);
    }
}

void TForm1::ShowSize(int32_t size) {
    // A changed text emits textChanged, which runs Edit1Change and its count before setText
    // returns, so Last already holds this size below. An unchanged text emits nothing, and the
    // earlier count is confirmed.
    Edit1->setText(QString::number(size));
    ConfirmSize();
}

void TForm1::CheckBox1Click() {
    // Starts again from LoadedImage, because the paint of a box just unticked must disappear from
    // WorkImage.
    Refresh(true);
}

void TForm1::Label1Click() {
    // The mesh has a colour but no count, hence no counter to recolour.
    Recolour(Label1, nullptr);
}
void TForm1::Label2Click() {
    Recolour(Label2, Label13);
}
void TForm1::Label3Click() {
    Recolour(Label3, Label10);
}
void TForm1::Label4Click() {
    Recolour(Label4, Label11);
}

void TForm1::Button1Click() {
    const std::optional<QString> name = Dialogs.SaveFile(this);
    if (name) {
        // Writes the painted picture at its full size, whether or not it is shown scaled.
        SaveUpright(*WorkImage, FileName(*name));
    }
}

void TForm1::Button4Click() {
    // Created and placed on first use, then kept, so later clicks bring back the same window where
    // it was left.
    if (!Form2) {
        Form2 = std::make_unique<TSeriesWindow>(*Document, Dialogs);
        // Beside this window, clear of its counters.
        const QRect frame = frameGeometry();
        // The area to keep free runs from the top of the "Black:" caption to the bottom of the B +
        // BW counter, and right to the window's edge, in screen coordinates.
        const QRect counters(
            Client->mapToGlobal(Label5->pos()),
            QPoint(frame.right(), Client->mapToGlobal(Label12->geometry().bottomLeft()).y()));
        // The width and height of the window frame. PlaceBeside works with outer sizes, so the
        // frame is added for the call and taken off again before resize, which expects the inner
        // size.
        const QSize margins = frame.size() - size();
        const QRect available = screen()->availableGeometry();
        const QRect place =
            PlaceBeside(available, frame, counters, Form2->size() + margins,
                        Form2->minimumSize() + margins);
        Form2->resize(place.size() - margins);
        Form2->move(place.topLeft());
    }
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::Button3Click() {
    if (Form12 != nullptr) {
        Form12->show();
        Form12->raise();
        Form12->activateWindow();
    }
}

// --- Working state ---

void TForm1::Recolour(TSwatchLabel* swatch, QLabel* counter) {
    const std::optional<int32_t> color = Dialogs.ChooseColor(this, ColorDialogColor);
    if (!color) {
        return;
    }
    // One colour is remembered for the four swatches and handed to the next colour dialog.
    ColorDialogColor = *color;
    swatch->SetColor(*color);
    if (counter != nullptr) {
        SetTextColor(counter, ColorFromValue(*color));
    }
    // Grid size and toggles are unchanged since the last reset, so repainting
    // over the old paint gives the same picture as a reset would.
    Refresh();
}

// Counts the boxes for the size in Edit1, paints WorkImage and updates counters, series and
// screen. With reset the painting starts again from LoadedImage; without it the paint goes over
// what WorkImage holds.
void TForm1::Refresh(bool reset) {
    // Cleared first, so that a failure below leaves no old count for ConfirmSize to record under
    // the wrong settings.
    Last.reset();
    int32_t n = 0;
    try {
        n = StrToInt(Edit1->text().toStdString());
    } catch (...) {
        // Without a valid size there are no boxes to paint, so WorkImage goes back to the bare
        // picture before the error travels on to the caller.
        if (reset) {
            WorkImage->CopyFrom(*LoadedImage);
        }
        throw;
    }
    BoxPaintSettings paint;
    paint.black = {CheckBox2->isChecked(), Label2->Color()};
    paint.white = {CheckBox3->isChecked(), Label4->Color()};
    paint.blackWhite = {CheckBox4->isChecked(), Label3->Color()};
    // The reset, count, paint and mesh in one pass over the picture.
    const BoxSums sums = reset ? RefreshBoxes(n, *LoadedImage, *WorkImage, paint,
                                              CheckBox1->isChecked(), Label1->Color())
                               : CountBoxes(n, *LoadedImage, *WorkImage, paint);

    SetCounter(Label13, sums.Black);
    SetCounter(Label10, sums.BlackWhite);
    SetCounter(Label11, sums.White);
    SetCounter(Label12, sums.BPlusBW);
    // The count is the series' current size; it enters the series only once
    // the size is confirmed (a toggle or colour recounts a confirmed size).
    Last = LastCount{n, sums};
    if (Document->HasPicture()) {
        Document->SetCurrent(n);
        // Confirmed is empty while a size is being typed, and an empty optional equals no number,
        // so nothing is recorded then.
        if (Confirmed == n) {
            Document->Record(n, sums);
        }
    }

    // CountBoxes was given no mesh settings, so the lines are drawn here, after the boxes and
    // therefore on top of them. RefreshBoxes has already taken care of the mesh.
    if (!reset && CheckBox1->isChecked()) {
        DrawMesh(*WorkImage, n, Label1->Color());
    }
    ShowPicture(*WorkImage);
    Image1->repaint();
}

void TForm1::ShowPicture(TFastBMP& bmp) {
    gdi::HDC surface = Image1->Canvas();
    // A picture without width or height takes this way out too, which keeps the divisions below
    // from dividing by zero.
    if (!CheckBox5->isChecked() || bmp.Width <= 0 || bmp.Height <= 0) {
        bmp.DrawAt(surface, 0, 0);
        return;
    }
    // Scaled to fit, centred, the rest white.
    const double scale = std::min(static_cast<double>(kImageWidth) / bmp.Width,
                                  static_cast<double>(kImageHeight) / bmp.Height);
    // A very long, thin picture could round down to 0 pixels on its short side; one pixel keeps it
    // visible.
    const int32_t w = std::max<int32_t>(1, static_cast<int32_t>(bmp.Width * scale));
    const int32_t h = std::max<int32_t>(1, static_cast<int32_t>(bmp.Height * scale));
    gdi::FillRect(surface, 0, 0, kImageWidth, kImageHeight, kWhite);
    bmp.DrawScaled(surface, (kImageWidth - w) / 2, (kImageHeight - h) / 2, w, h);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Scroller->setGeometry(rect());
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Places the window on the first showing alone, so hiding and showing it again does not undo a
    // move by the user.
    if (!Placed) {
        Placed = true;
        PlaceOnScreen();
    }
}

void TForm1::PlaceOnScreen() {
    const QRect available = screen()->availableGeometry();
    // As in Button4Click, the frame is added for the placement and removed before resize. The size
    // asked for is that of Client, so the whole layout shows without scroll bars if the placement
    // grants it.
    const QSize margins = frameGeometry().size() - size();
    const QRect place = PlaceMainWindow(available, kPosition, Client->size() + margins);
    resize(place.size() - margins);
    move(place.topLeft());
}

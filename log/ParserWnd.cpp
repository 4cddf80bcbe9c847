/*
 * Turns protocol frames into timestamped hex text and shows them in a window with a tool bar, a
 * scroll bar and a status line. ParseMessage and ParseMessageWithReason format a frame through
 * FormatFrame, which gets the date from the window's TDayCache, and hand the text to the view. The
 * view holds the state for line count, scrolling and wrapping: the action handlers change it
 * there, and UpdateActions, run by a timer and after user commands, copies it back onto the
 * buttons. Scroll bar and wheel input becomes scroll codes for the view, whose position callback
 * moves the bar.
 */
#include "log/ParserWnd.h"

#include "log/ParserView.h"
#include "widgets/ToolPicture.h"

#include <QAction>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// DecodeDateTime for a run of frames of the same day: the calendar date is worked out once a
// day, the time of day for each frame with the same rounding as DecodeDateTime.
class TDayCache {
public:
    // The whole part of ATime is the day and the fraction is the time of day, so a frame with the
    // same whole part as the cached one needs integer arithmetic only. With day 46024 cached,
    // 46024.5 gives Ms = 43200000, hence 12:00:00.000.
    void Decode(TDateTime ATime, TDateTimeParts& AParts) {
        // The finite test keeps infinities and NaN away from llround, which has no defined result
        // for them.
        if (std::isfinite(ATime) && std::trunc(ATime) == m_fDay && m_bValid) {
            // fabs serves times below zero, where the fraction still counts forward from midnight:
            // -1.25 has day -1 and a quarter of a day, 06:00.
            const int64_t Ms = std::llround(std::fabs(ATime - m_fDay) * MSecsPerDay);
            if (Ms < static_cast<int64_t>(MSecsPerDay)) {
                // The copy brings the date; the four time fields still belong to the earlier frame
                // until they are replaced below.
                AParts = m_Parts;
                AParts.Hour = static_cast<int>(Ms / 3600000);
                AParts.Minute = static_cast<int>(Ms / 60000 % 60);
                AParts.Second = static_cast<int>(Ms / 1000 % 60);
                AParts.MSec = static_cast<int>(Ms % 1000);
                return;
            }
        }
        // A new day, a time that rounds up to the next midnight, or a value out of range.
        m_bValid = DecodeDateTime(ATime, AParts);
        m_Parts = AParts;
        m_fDay = std::trunc(ATime);
        // A fraction such as 0.9999999999 rounds to a full 86400000 ms, which belongs to the next
        // date while m_fDay is still the old day. Such a result is returned but not reused, or
        // later frames of the old day could show the wrong date. The && also keeps llround from a
        // value that failed to decode.
        m_bValid = m_bValid && std::llround(std::fabs(ATime - m_fDay) * MSecsPerDay) <
                                   static_cast<int64_t>(MSecsPerDay);
    }

private:
    // While this is false, m_fDay and m_Parts must not be used; the next Decode then takes the
    // full route and fills them.
    bool m_bValid = false;
    double m_fDay = 0;
    TDateTimeParts m_Parts;
};

namespace {

// These are positions in the list that MakeImageList builds, so a new picture needs a constant, a
// case in the switch and a higher loop bound together.
constexpr int ImgClear = 0, ImgSave = 1, ImgFind = 2, ImgScrollOff = 3, ImgScrollOn = 4,
              ImgWrapOn = 5, ImgWrapOff = 6;
// ParseMessage does not refresh the buttons itself, so Save and Find can lag behind a newly logged
// frame by about this many milliseconds.
constexpr int ActionUpdateMs = 100;
// The dynamic property in which SetImage records an action's picture, so that ImageIndex can read
// it back from the action alone.
const char* const ImageIndexProperty = "ImageIndex";

// The seven tool bar pictures, 32 x 32, drawn here so that the program needs no image files.
QList<QIcon> MakeImageList() {
    QList<QIcon> L;
    const QColor Ink(40, 40, 40), Active(0, 90, 200), Idle(150, 150, 150);
    for (int i = 0; i < 7; ++i) {
        L.append(DrawnPicture(32, [&](QPainter& P) {
            switch (i) {
            case ImgClear: // a page with a red cross
                P.setPen(QPen(Ink, 1.5));
                P.setBrush(Qt::white);
                P.drawRect(QRectF(6.5, 3.5, 19, 25));
                P.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
                P.drawLine(QPointF(10, 10), QPointF(22, 22));
                P.drawLine(QPointF(22, 10), QPointF(10, 22));
                break;
            case ImgSave: // a diskette
                P.setPen(QPen(Ink, 1.5));
                P.setBrush(QColor(40, 70, 140));
                P.drawRoundedRect(QRectF(4.5, 4.5, 23, 23), 2, 2);
                P.setBrush(Qt::white);
                P.drawRect(QRectF(9.5, 4.5, 13, 9));
                P.setBrush(QColor(200, 200, 200));
                P.drawRect(QRectF(8.5, 18.5, 15, 9));
                break;
            case ImgFind: // a magnifier
                P.setPen(QPen(Ink, 2.5));
                P.setBrush(QColor(210, 230, 255));
                P.drawEllipse(QPointF(13, 13), 8, 8);
                P.setPen(QPen(Ink, 4, Qt::SolidLine, Qt::RoundCap));
                P.drawLine(QPointF(19, 19), QPointF(27, 27));
                break;
            case ImgScrollOff:
            case ImgScrollOn: { // an arrow down onto the last line
                // Both states share one drawing and differ in colour alone.
                const QColor C = i == ImgScrollOn ? Active : Idle;
                P.setPen(QPen(C, 3, Qt::SolidLine, Qt::RoundCap));
                P.drawLine(QPointF(16, 4), QPointF(16, 20));
                P.drawLine(QPointF(9, 14), QPointF(16, 21));
                P.drawLine(QPointF(23, 14), QPointF(16, 21));
                P.drawLine(QPointF(6, 27), QPointF(26, 27));
                break;
            }
            case ImgWrapOn:
            case ImgWrapOff: { // a line that turns back below itself
                const QColor C = i == ImgWrapOn ? Active : Idle;
                P.setPen(QPen(C, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                // drawPath fills even an open path if a brush is set, which would turn the bent
                // line into a solid shape.
                P.setBrush(Qt::NoBrush);
                QPainterPath Path;
                Path.moveTo(4, 8);
                Path.lineTo(22, 8);
                // The circle has its centre at (22, 14) and radius 6, so the arc starts at (22,
                // 8), where the line ended, and runs clockwise to (22, 20), level with the next
                // point. Moving one of these points means moving the others.
                Path.arcTo(QRectF(16, 8, 12, 12), 90, -180);
                Path.lineTo(10, 20);
                P.drawPath(Path);
                P.drawLine(QPointF(10, 20), QPointF(15, 15));
                P.drawLine(QPointF(10, 20), QPointF(15, 25));
                P.setPen(QPen(C, 3, Qt::SolidLine, Qt::RoundCap));
                P.drawLine(QPointF(4, 28), QPointF(14, 28));
                break;
            }
            default:
                break;
            }
        }));
    }
    return L;
}

// The separator that the user's locale puts after the hours.
std::string LocaleTimeSeparator() {
    const QString F = QLocale::system().timeFormat(QLocale::LongFormat);
    for (qsizetype i = 0; i < F.size(); ++i) {
        if (F[i] != u'h' && F[i] != u'H') {
            continue;
        }
        while (i < F.size() && (F[i] == u'h' || F[i] == u'H')) {
            ++i;
        }
        // A quote starts literal text, as in H'h'mm, and counts as no separator, like a letter,
        // digit or space; the colon is then used. "HH.mm.ss" gives a full stop. Only the first run
        // of hour letters is examined.
        if (i < F.size() && !F[i].isLetterOrNumber() && !F[i].isSpace() && F[i] != u'\'') {
            return QString(F[i]).toStdString();
        }
        break;
    }
    return ":";
}

// Writes the two lowest decimal digits of V, zero padded and without a terminator, and returns the
// place after them: 5 gives "05", 123 gives "23". V must not be negative, or the characters are
// not digits.
char* Put2(char* P, int V) {
    P[0] = static_cast<char>('0' + V / 10 % 10);
    P[1] = static_cast<char>('0' + V % 10);
    return P + 2;
}

// "00 " .. "FF ": the three characters of each byte of a hex line, and one spare, so that each
// byte is one four-byte store of which the next byte's store overwrites the spare.
struct THexTable {
    char Text[256][4];
    THexTable() {
        static const char Digits[] = "0123456789ABCDEF";
        for (int B = 0; B < 256; ++B) {
            // The high four bits pick the first digit and the low four the second, so 0x3F becomes
            // "3F ".
            Text[B][0] = Digits[B >> 4];
            Text[B][1] = Digits[B & 15];
            Text[B][2] = ' ';
            Text[B][3] = ' ';
        }
    }
};

// Room for a header with the widest year and separator, a hex line of a full frame and the
// spare byte of the last store.
constexpr size_t MaxFrameText = 128 + 2 + 3 * MaxFrameLen + 1;
// The longest refusal reason shown on a header line.
constexpr size_t MaxReasonLen = 80;

// The two lines of one frame: "<prefix><arrow> yyyy-mm-dd hh:nn:ss.zzz", CR LF, then
// "<prefix>" and "%.02X " for every byte. Out must hold MaxFrameText characters.
size_t FormatFrame(char* Out, TDayCache& ADays, TDateTime Time, const TProtoFrame& Frame, int Kind,
                   const std::string& ATimeSep) {
    // Built on the first call and shared by the later ones.
    static const THexTable Hex;
    // A kind that the switch does not list keeps this letter, and its arrow points inwards because
    // Sent is false.
    char Prefix = 'E';
    switch (Kind) {
    case fkMasterRequest:
        Prefix = 'M';
        break;
    case fkSlaveResponse:
        Prefix = 'S';
        break;
    case fkPeerOut:
    case fkPeerIn:
        Prefix = 'P';
        break;
    default:
        break;
    }
    const bool Sent = Kind == fkMasterRequest || Kind == fkPeerOut;
    TDateTimeParts T;
    ADays.Decode(Time, T);

    char* P = Out;
    *P++ = Prefix;
    *P++ = '|';
    std::memcpy(P, Sent ? "--> " : "<-- ", 4);
    P += 4;
    // The usual year goes out as two pairs, 2026 as 20 and 26, without the cost of snprintf. Put2
    // would drop digits of a longer year and garble a negative one, so those take the other
    // branch.
    if (T.Year >= 0 && T.Year <= 9999) {
        P = Put2(P, static_cast<int>(T.Year / 100));
        P = Put2(P, static_cast<int>(T.Year % 100));
    } else {
        // The result counts the characters without the terminating zero, so the hyphen that
        // follows overwrites that zero. A 64-bit year needs at most 20 characters, well inside the
        // limit of 32.
        P += std::snprintf(P, 32, "%04lld", static_cast<long long>(T.Year));
    }
    *P++ = '-';
    P = Put2(P, T.Month);
    *P++ = '-';
    P = Put2(P, T.Day);
    *P++ = ' ';
    // SetTimeSeparator accepts text of any length, so the cap is what keeps the header within its
    // 128 characters: with two separators of 16 bytes and a year of 20 it takes 77, CR LF
    // included.
    const size_t SepLen = std::min<size_t>(ATimeSep.size(), 16);
    P = Put2(P, T.Hour);
    std::memcpy(P, ATimeSep.data(), SepLen);
    P += SepLen;
    P = Put2(P, T.Minute);
    std::memcpy(P, ATimeSep.data(), SepLen);
    P += SepLen;
    P = Put2(P, T.Second);
    *P++ = '.';
    *P++ = static_cast<char>('0' + T.MSec / 100);
    // The hundreds digit has just been written, so 45 ms comes out as 0 and then 45.
    P = Put2(P, T.MSec % 100);
    *P++ = '\r';
    *P++ = '\n';
    *P++ = Prefix;
    *P++ = '|';
    const size_t Bytes = Frame.Size(); // at most the 1001 bytes the record holds
    for (size_t i = 0; i < Bytes; ++i) {
        // Four bytes are stored but P advances by three, so the last store reaches one byte past
        // the text. The + 1 in MaxFrameText pays for it.
        std::memcpy(P, Hex.Text[Frame.m_aData[i]], 4);
        P += 3;
    }
    // The spare byte is not counted, the space after the last hex pair is. With a one-byte
    // separator and a four-digit year, 8 data bytes give 31 + 2 + 24 = 57 characters; the second
    // line has no CR LF of its own.
    return static_cast<size_t>(P - Out);
}

QAction* MakeAction(QWidget* AOwner, const char* AName, const QString& ACaption,
                    const QString& AHint) {
    // The owner becomes the action's QObject parent and deletes it.
    auto* A = new QAction(ACaption, AOwner);
    A->setObjectName(QString::fromLatin1(AName));
    // A hint "short|long": the tool tip, then the status bar text.
    const qsizetype Bar = AHint.indexOf(u'|');
    // For "Clear|Clear parser window" Bar is 5. Without a bar it is -1, and then left(-1) and
    // mid(0) both yield the whole hint.
    A->setToolTip(AHint.left(Bar));
    A->setStatusTip(AHint.mid(Bar + 1));
    AOwner->addAction(A);
    return A;
}

} // namespace

// TDayCache is only declared in the header, so the code that creates and destroys m_Days has to
// stand in this file, where the type is complete.
TParserForm::TParserForm(QWidget* AParent)
    : QWidget(AParent, Qt::Window), m_Days(std::make_unique<TDayCache>()) {
    setObjectName(QStringLiteral("ParserForm"));
    setWindowTitle(QStringLiteral("Parser window"));
    // The log window never keeps the program alive once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_sTimeSeparator = LocaleTimeSeparator();
    // Must come before the first SetImage, which takes its icons from this list.
    m_ImageList = MakeImageList();

    ClearAction = MakeAction(this, "ClearAction", QStringLiteral("Clear"),
                             QStringLiteral("Clear|Clear parser window"));
    SaveAction = MakeAction(this, "SaveAction", QStringLiteral("Save"),
                            QStringLiteral("Save|Save parser output to file"));
    FindAction =
        MakeAction(this, "FindAction", QStringLiteral("Find"), QStringLiteral("Find|Find text"));
    ScrollAction = MakeAction(this, "ScrollAction", QStringLiteral("Scroll"),
                              QStringLiteral("Autoscroll|Toggle autoscrolling"));
    WrapAction = MakeAction(this, "WrapAction", QStringLiteral("Wrap"),
                            QStringLiteral("Word wrap|Toggle word wrap"));
    ScrollAction->setCheckable(true);
    WrapAction->setCheckable(true);
    SetImage(ClearAction, ImgClear);
    SetImage(SaveAction, ImgSave);
    SetImage(FindAction, ImgFind);
    // The actions are connected through triggered, which setChecked does not emit. The update
    // handlers can therefore set the check marks without running the commands again.
    connect(ClearAction, &QAction::triggered, this, [this] { ClearActionExecute(); });
    connect(SaveAction, &QAction::triggered, this, [this] { SaveActionExecute(); });
    connect(FindAction, &QAction::triggered, this, [this] { FindActionExecute(); });
    connect(ScrollAction, &QAction::triggered, this, [this] { ScrollActionExecute(); });
    connect(WrapAction, &QAction::triggered, this, [this] { WrapActionExecute(); });

    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(32, 32));
    ToolBar->setFixedHeight(42);
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->addAction(ClearAction);
    ToolBar->addAction(SaveAction);
    ToolBar->addSeparator();
    ToolBar->addAction(FindAction);
    ToolBar->addSeparator();
    ToolBar->addAction(ScrollAction);
    ToolBar->addAction(WrapAction);
    ToolBar->setStyleSheet(QStringLiteral("QToolBar::separator { width: 8px; }"));
    for (QAction* A : {ClearAction, SaveAction, FindAction, ScrollAction, WrapAction}) {
        // widgetForAction finds a button only once its action has been added to the tool bar, so
        // this loop has to follow the addAction calls.
        ToolBar->widgetForAction(A)->setFixedSize(39, 38);
    }

    ParserView = new TParserView(this);
    // A fixed-pitch font keeps the hex bytes of successive lines in columns.
    ParserView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    ParserView->SetWordWrap(false);
    ParserView->SetAutoScroll(true);
    // The callback uses VScrollBar, which is created further down, so nothing added between here
    // and there may change the view's position.
    ParserView->SetOnPosChange([this](TParserView* Sender) { ParserViewPosChange(Sender); });
    TParserViewColors& C = ParserView->Colors();
    C.SetMasterBG(qRgb(0, 0, 128));
    C.SetSlaveBG(qRgb(0, 128, 0));
    C.SetErrorBG(qRgb(255, 0, 0));
    C.SetNoneBG(qRgb(128, 128, 128));
    C.SetPeerBG(qRgb(128, 0, 128));
    // Each element is a pointer to a setter, called on C with the same white for the five text
    // colours.
    for (auto Set : {&TParserViewColors::SetMasterFG, &TParserViewColors::SetSlaveFG,
                     &TParserViewColors::SetErrorFG, &TParserViewColors::SetNoneFG,
                     &TParserViewColors::SetPeerFG}) {
        (C.*Set)(qRgb(255, 255, 255));
    }
    ParserView->installEventFilter(this);

    VScrollBar = new QScrollBar(Qt::Vertical, this);
    VScrollBar->setObjectName(QStringLiteral("VScrollBar"));
    // The view's position is shown on this fixed scale; setValue clamps whatever GetVPos returns
    // to it.
    VScrollBar->setRange(0, 100);
    // With a page step of 0 a click beside the slider does not move it by itself; the distance
    // comes from the view's answer to scPageUp or scPageDown.
    VScrollBar->setPageStep(0);
    VScrollBar->setFixedWidth(16);
    VScrollBar->installEventFilter(this);
    // actionTriggered reports user actions only, whereas valueChanged would also fire for the
    // setValue calls made here and send the view's own movements back to it.
    connect(VScrollBar, &QAbstractSlider::actionTriggered, this,
            [this](int A) { OnScrollBarAction(A); });
    // A drag sends scTrack as it moves and ends with one scEndScroll. Pos is a local variable
    // because VScrollBarScroll takes the position by reference.
    connect(VScrollBar, &QAbstractSlider::sliderReleased, this, [this] {
        int Pos = VScrollBar->sliderPosition();
        VScrollBarScroll(scEndScroll, Pos);
    });

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(19);
    StatusBar->setSizeGripEnabled(false);

    auto* Middle = new QHBoxLayout;
    Middle->setContentsMargins(0, 0, 0, 0);
    Middle->setSpacing(0);
    Middle->addWidget(ParserView, 1);
    Middle->addWidget(VScrollBar);
    auto* All = new QVBoxLayout(this);
    All->setContentsMargins(0, 0, 0, 0);
    All->setSpacing(0);
    All->addWidget(ToolBar);
    All->addLayout(Middle, 1);
    All->addWidget(StatusBar);

    move(192, 107);
    resize(680, 444);

    m_UpdateTimer = new QTimer(this);
    m_UpdateTimer->setInterval(ActionUpdateMs);
    connect(m_UpdateTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
    m_UpdateTimer->start();
    // Gives the Scroll and Wrap actions their first pictures and check marks at once, without
    // waiting for the first timeout.
    UpdateActions();
}

TParserForm::~TParserForm() {
    // The global pointer is cleared only if it refers to this window, so destroying another
    // instance leaves it alone.
    if (ParserForm == this) {
        ParserForm = nullptr;
    }
}

void TParserForm::ParseMessage(TDateTime Time, const TProtoFrame& Frame, int Kind) {
    try {
        // The size is the same for each frame, so after the first call the buffer is neither
        // reallocated nor cleared.
        m_sText.resize(MaxFrameText);
        const size_t Len =
            FormatFrame(m_sText.data(), *m_Days, Time, Frame, Kind, m_sTimeSeparator);
        // The view passed here points into m_sText, which the next frame overwrites. An exception
        // from AddText is caught as well.
        ParserView->AddText(std::string_view(m_sText.data(), Len));
    } catch (...) {
        // Out of memory while formatting: the frame is not logged, the caller goes on.
    }
}

void TParserForm::ParseMessageWithReason(TDateTime Time, const TProtoFrame& Frame, int Kind,
                                         std::string_view AReason) {
    try {
        m_sText.resize(MaxFrameText);
        const size_t Len =
            FormatFrame(m_sText.data(), *m_Days, Time, Frame, Kind, m_sTimeSeparator);
        // The reason can add up to 81 characters, for which MaxFrameText has no room, so the text
        // moves to a string that can grow.
        std::string Text(m_sText.data(), Len);
        // The reason closes the header line: "E|<-- 2026-01-02 10:11:12.345 bad CRC".
        const size_t HeaderEnd = Text.find('\r');
        // substr cuts a reason longer than 80 characters and takes a shorter one whole; an empty
        // one adds just the space.
        Text.insert(HeaderEnd == std::string::npos ? Text.size() : HeaderEnd,
                    " " + std::string(AReason.substr(0, MaxReasonLen)));
        ParserView->AddText(Text);
    } catch (...) {
        // Out of memory while formatting: the frame is not logged, the caller goes on.
    }
}

void TParserForm::SetTimeSeparator(const QString& ASeparator) {
    // Kept as UTF-8 bytes and used from the next frame on; lines already logged keep their
    // separator. An empty one gives 101112.345.
    m_sTimeSeparator = ASeparator.toStdString();
}

int TParserForm::ImageIndex(const QAction* AAction) {
    // An action without the property reads as 0, the same number as ImgClear, which is why
    // SetImage tests isValid as well.
    return AAction->property(ImageIndexProperty).toInt();
}

void TParserForm::SetImage(QAction* AAction, int AIndex) {
    // Without isValid the first call for ClearAction with index 0 would return here and leave it
    // without an icon. The early return also spares the tool bar a new icon on each timer run.
    if (AAction->property(ImageIndexProperty).isValid() && ImageIndex(AAction) == AIndex) {
        return;
    }
    AAction->setProperty(ImageIndexProperty, AIndex);
    AAction->setIcon(m_ImageList.value(AIndex));
}

void TParserForm::ClearActionExecute() {
    ParserView->Clear();
    // Disables Save and Find straight away if the view is now empty, ahead of the next timeout.
    UpdateActions();
}

void TParserForm::SaveActionExecute() {
    ParserView->Save();
    UpdateActions();
}

void TParserForm::SaveActionUpdate() {
    SaveAction->setEnabled(ParserView->GetLinesNum() > 0);
}

void TParserForm::FindActionExecute() {
    ParserView->Find();
    UpdateActions();
}

void TParserForm::FindActionUpdate() {
    FindAction->setEnabled(ParserView->GetLinesNum() > 0);
}

void TParserForm::ScrollActionExecute() {
    // The new state is derived from the view, not from the check mark, which Qt has already
    // flipped by the time triggered arrives. The update handler then sets the mark from the view.
    ParserView->SetAutoScroll(!ParserView->GetAutoScroll());
    ScrollActionUpdate();
    ToolBar->update();
    UpdateActions();
}

void TParserForm::ScrollActionUpdate() {
    const bool On = ParserView->GetAutoScroll();
    ScrollAction->setChecked(On);
    SetImage(ScrollAction, On ? ImgScrollOn : ImgScrollOff);
}

void TParserForm::WrapActionExecute() {
    ParserView->SetWordWrap(!ParserView->GetWordWrap());
    WrapActionUpdate();
    ToolBar->update();
    UpdateActions();
}

void TParserForm::WrapActionUpdate() {
    const bool On = ParserView->GetWordWrap();
    WrapAction->setChecked(On);
    SetImage(WrapAction, On ? ImgWrapOn : ImgWrapOff);
}

// Safe to run as often as needed: the handlers only read the view and set states that stay
// unchanged if they already match.
void TParserForm::UpdateActions() {
    SaveActionUpdate();
    FindActionUpdate();
    ScrollActionUpdate();
    WrapActionUpdate();
}

// ScrollPos carries the requested position in and the view's answer out.
void TParserForm::VScrollBarScroll(int ScrollCode, int& ScrollPos) {
    ParserView->VScroll(ScrollCode, ScrollPos);
    UpdateActions();
}

void TParserForm::OnScrollBarAction(int AAction) {
    int Code;
    switch (AAction) {
    case QAbstractSlider::SliderSingleStepAdd:
        Code = scLineDown;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        Code = scLineUp;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        Code = scPageDown;
        break;
    case QAbstractSlider::SliderPageStepSub:
        Code = scPageUp;
        break;
    case QAbstractSlider::SliderToMinimum:
        Code = scTop;
        break;
    case QAbstractSlider::SliderToMaximum:
        Code = scBottom;
        break;
    case QAbstractSlider::SliderMove:
        Code = scTrack;
        break;
    default:
        // Other values, such as SliderNoAction, have no scroll code and leave the view alone.
        return;
    }
    // The slider has already moved by its own steps; the view decides where it really goes.
    int Pos = VScrollBar->sliderPosition();
    VScrollBarScroll(Code, Pos);
    // Qt emits actionTriggered before it turns the slider position into the value, so the position
    // written here is the one that takes effect.
    VScrollBar->setSliderPosition(Pos);
}

void TParserForm::ParserViewPosChange(TParserView* Sender) {
    // setValue does not emit actionTriggered, so a movement reported by the view does not return
    // to it as a scroll command.
    VScrollBar->setValue(Sender->GetVPos());
}

void TParserForm::FormMouseWheel(QWheelEvent* AEvent) {
    // Only the sign counts: 120 and 360 both move one line. A purely horizontal turn has 0 here
    // and scrolls nothing, yet is accepted too.
    const int Delta = AEvent->angleDelta().y();
    int Pos = VScrollBar->value();
    if (Delta < 0) {
        ParserView->VScroll(scLineDown, Pos);
    } else if (Delta > 0) {
        ParserView->VScroll(scLineUp, Pos);
    }
    VScrollBar->setValue(Pos);
    AEvent->accept();
    UpdateActions();
}

bool TParserForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AEvent->type() == QEvent::Wheel && (AWatched == ParserView || AWatched == VScrollBar)) {
        FormMouseWheel(static_cast<QWheelEvent*>(AEvent));
        // Returning true withholds the event from the watched widget; otherwise the scroll bar
        // would add its own wheel step to the one made here.
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

bool TParserForm::event(QEvent* AEvent) {
    if (AEvent->type() == QEvent::StatusTip) {
        // Qt sends this event to the widget under the mouse and up through its parents. The tip is
        // empty when the mouse leaves a button, which clears the message.
        StatusBar->showMessage(static_cast<QStatusTipEvent*>(AEvent)->tip());
        return true;
    }
    return QWidget::event(AEvent);
}

#include "fuzz/common/MasterFuzz.h"

#include "core/Thread.h"
#include "widgets/MsgBox.h"

#include <QApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace {

// Once per process: an offscreen application (panels are widgets; the assemblers' timers need
// an application thread), the GUI thread for synchronous calls, and message boxes that never
// block. The event loop never runs: time moves only on the fake clock.
void EnsureApplication() {
    static const bool Done = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int Argc = 1;
        static char Name[] = "korbex-fuzz";
        static char* Argv[] = {Name, nullptr};
        static QApplication* App = new QApplication(Argc, Argv); // lives as long as the process
        (void)App;
        InitMainThread();
        SetMessageDlgHook([](const QString&, TMsgDlgType, int AButtons) {
            for (int B : {mbOK, mbYes, mbNo, mbCancel}) {
                if ((AButtons & B) != 0) {
                    return B;
                }
            }
            return static_cast<int>(mbOK);
        });
        return true;
    }();
    (void)Done;
}

// Chunk sizes: empty reads (TCP hands the master one every 10 ms), single bytes, pieces of a
// frame, whole frames, and reads longer than the longest frame.
constexpr std::array<int, 32> ChunkSizes{0,  1,  1,  1,  2,  2,   3,   4,   5,   6,   7,
                                         8,  9,  10, 11, 12, 13,  15,  16,  17,  20,  24,
                                         31, 32, 48, 64, 65, 100, 255, 256, 300, 1100};

// The pause choice after which the pause check does not run: the next chunk comes after the
// pause, before the assembler's timer ran.
constexpr int NoPauseCheck = 5;

uint32_t PauseOf(int AChoice, uint32_t APauseMs) {
    switch (AChoice) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return APauseMs / 2;
    case 3:
        return APauseMs; // exactly the pause: the frame stays open
    case 4:
    case NoPauseCheck:
        return APauseMs + 1; // just past it: the frame is closed
    case 6:
        return 3 * APauseMs + 50;
    default:
        return 2500;
    }
}

void Append(std::vector<uint8_t>& ATo, const uint8_t* AData, size_t ALen) {
    ATo.insert(ATo.end(), AData, AData + ALen);
}

} // namespace

// The font configuration library that the panels' widgets load keeps its caches until the
// process ends; the leak check at exit would take them for a fault of the master.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

TFuzzServices::TFuzzServices() : m_PrevMain(MainForm) {
    MainForm = this;
}

TFuzzServices::~TFuzzServices() {
    MainForm = m_PrevMain;
}

void TFuzzServices::SendFrame(const TProtoFrame& Frame) {
    ++Sent;
    LastSentFrame.assign(Frame.m_aData, Frame.m_aData + Frame.Size());
    LastSentAt = GetTickCount();
}

void TFuzzServices::FrameTaken(std::span<const uint8_t> AFrame) {
    Taken.insert(Taken.end(), AFrame.begin(), AFrame.end());
    TakenEnds.push_back(Taken.size());
}

void TFuzzServices::SetConStatus(const QString&) {}

void TFuzzServices::LogFrame(const TProtoFrame& Frame, int AKind, std::string_view AReason) {
    switch (AKind) {
    case fkSlaveResponse:
    case fkError:
        StreamLines.push_back(
            {Stream.size(), Frame.Size(), AKind, !AReason.empty(), std::string(AReason)});
        Append(Stream, Frame.m_aData, Frame.Size());
        break;
    case fkPeerIn:
        Append(Datagrams, Frame.m_aData, Frame.Size());
        break;
    default:
        break; // what the master sent
    }
}

void TFuzzServices::AddEvent(QListWidget*, const QString&) {}

void TFuzzServices::IOGuiUpdate(bool) {}

bool TFuzzServices::SendDatagram(const QByteArray&, quint16) {
    return true;
}

void TFuzzServices::Clear() {
    Sent = 0;
    Stream.clear();
    StreamLines.clear();
    Datagrams.clear();
    Taken.clear();
    TakenEnds.clear();
}

TDateTime TFuzzServices::NowTime() {
    return UnixDateDelta + 20000.5; // a fixed local time: runs repeat exactly
}

bool TFuzzServices::OpenIOSocket(quint16) {
    return true;
}

TMasterFuzz::TMasterFuzz(const uint8_t* AData, size_t ASize, TFuzzFraming AFraming)
    : m_dwLastPoll(Clock.GetTickCount()), m_Framing(std::move(AFraming)) {
    EnsureApplication();
    if (ASize == 0) {
        return;
    }
    m_iAction = AData[0] % 8;
    const uint8_t Flags = ASize > 1 ? AData[1] : 0;
    const size_t Head = std::min<size_t>(ASize, 2);
    const size_t K = std::min<size_t>(Flags & 0x1F, ASize - Head);
    m_bFramed = (Flags & 0x80) != 0;
    m_Control.assign(AData + Head, AData + Head + K);
    m_Bytes.assign(AData + Head + K, AData + ASize);
    if (!m_bFramed) {
        m_Records.push_back({0, m_Bytes.size(), false, false});
        return;
    }
    // Records: a header of two bytes, then the bytes; the headers are no part of what is fed.
    std::vector<uint8_t> Bytes;
    for (size_t I = 0; I < m_Bytes.size();) {
        uint16_t H = 0;
        if (m_Bytes.size() - I >= 2) {
            H = static_cast<uint16_t>(m_Bytes[I] << 8 | m_Bytes[I + 1]);
            I += 2;
        } else {
            H = 1; // a last byte without a header: a record of its own
        }
        const size_t Len = std::min<size_t>(H & 0x7FF, m_Bytes.size() - I);
        TRecord R{Bytes.size(), Len, (H & 0x4000) != 0, (H & 0x8000) != 0};
        for (size_t J = 0; J < Len; ++J) {
            const uint8_t B = m_Bytes[I + J];
            Bytes.push_back(R.m_bNoise && m_Framing.Quiet ? m_Framing.Quiet(B) : B);
        }
        m_Records.push_back(R);
        I += Len;
    }
    m_Bytes = std::move(Bytes);
}

void TMasterFuzz::Run(uint32_t APauseMs, const TFeed& AFeed, const TAfterPause& AAfterPause) {
    // The chosen request goes out before the device says anything.
    AAfterPause(true);
    size_t Step = 0;
    for (const TRecord& R : m_Records) {
        Feed(R, Step, APauseMs, AFeed, AAfterPause);
    }
}

bool TMasterFuzz::StartsAfter(std::span<const uint8_t> AHeld,
                              std::span<const uint8_t> AFrame) const {
    if (!m_Framing.Prefix || AHeld.empty() || AFrame.empty() || !m_Framing.Prefix(AHeld) ||
        !m_Framing.Prefix(AFrame.first(1))) {
        return false;
    }
    std::vector<uint8_t> Joined(AHeld.begin(), AHeld.end());
    Joined.push_back(AFrame[0]);
    return !m_Framing.Prefix(Joined);
}

void TMasterFuzz::Feed(const TRecord& ARecord, size_t& AStep, uint32_t APauseMs, const TFeed& AFeed,
                       const TAfterPause& AAfterPause) {
    const size_t StreamAt = m_FedStream.size();
    bool OnStream = false;
    // What the framing held before the record's first byte, when known.
    if (m_bInStep) {
        m_Held.clear();
        m_bHeldKnown = true;
    }
    const std::vector<uint8_t> HeldBefore = m_bHeldKnown ? m_Held : std::vector<uint8_t>{};
    const bool HeldBeforeKnown = m_bHeldKnown && !m_bInStep;
    // Whether the record answers no request: its first byte came after the last request's
    // timeout, or before any, or it cannot answer the last request, or came after its answer.
    bool AnswersNothing = false;
    size_t SentAtFirstByte = 0;
    const std::span<const uint8_t> Record(m_Bytes.data() + ARecord.m_Start, ARecord.m_Size);
    // Part of the record was closed before its end: a pause inside it, or a frame sent while
    // its bytes were held (a master of an unbalanced line closes them then).
    bool Broken = false;
    bool ClosedAfter = false; // the pause after its last byte closes what is held
    size_t Pos = 0;
    // Empty reads make no progress: the steps are bounded so that a run of them ends.
    const size_t MaxSteps = 2 * ARecord.m_Size + 8;
    for (size_t N = 0; (Pos < ARecord.m_Size || N == 0) && N < MaxSteps; ++N, ++AStep) {
        const uint8_t C = m_Control.empty() ? 0xFF : m_Control[AStep % m_Control.size()];
        const size_t Want = m_Control.empty() || (m_bFramed && ARecord.m_bSide)
                                ? ARecord.m_Size
                                : static_cast<size_t>(ChunkSizes[C & 0x1F]);
        const size_t Len = std::min(Want, ARecord.m_Size - Pos);
        const uint8_t* Bytes = m_Bytes.data() + ARecord.m_Start + Pos;
        const QByteArray Chunk(reinterpret_cast<const char*>(Bytes), static_cast<int>(Len));
        const bool Side = m_bFramed ? ARecord.m_bSide : (AStep % 4 == 3 && Len > 0);
        if (Pos == 0 && Len > 0) {
            SentAtFirstByte = Services.Sent;
            AnswersNothing =
                Services.Sent == 0 ||
                (m_Framing.TimeoutMs > 0 &&
                 Clock.GetTickCount() - Services.LastSentAt > m_Framing.TimeoutMs) ||
                (m_Framing.Answers && (m_AnsweredSend == Services.Sent ||
                                       !m_Framing.Answers(Services.LastSentFrame, Record)));
        }
        const TFuzzPath Path = AFeed(Chunk, Side);
        Append(Path == TFuzzPath::Stream ? m_FedStream : m_FedDatagrams, Bytes, Len);
        if (Path == TFuzzPath::Stream && Len > 0) {
            OnStream = true;
            m_dwLastStreamByte = Clock.GetTickCount();
            if (m_bHeldKnown) {
                Append(m_Held, Bytes, Len);
            }
        }
        Pos += Len;
        const int Choice = C >> 5;
        Clock.Advance(PauseOf(Choice, APauseMs));
        // Empty reads between pauses do not break the quiet: it counts from the last byte.
        const bool Closes = APauseMs > 0 && Clock.GetTickCount() - m_dwLastStreamByte > APauseMs;
        const size_t SentBefore = Services.Sent;
        AAfterPause(Choice != NoPauseCheck);
        if (Pos < ARecord.m_Size && Pos > 0 && (Closes || Services.Sent != SentBefore)) {
            Broken = true;
        }
        // A pause closes what is held (the check after it, or the next byte, does); a frame
        // sent may close it too, or not.
        if (Closes) {
            m_Held.clear();
            m_bHeldKnown = true;
        } else if (Services.Sent != SentBefore) {
            m_bHeldKnown = false;
        }
        ClosedAfter = Pos >= ARecord.m_Size && Closes;
    }
    // The bound on the steps ended the record before its last byte: the rest is never fed, and
    // what was fed is no whole frame.
    Broken = Broken || Pos < ARecord.m_Size;
    if (!m_bFramed || !OnStream || !m_Framing.Whole) {
        return;
    }
    if (ARecord.m_bNoise) {
        // Noise holds no start byte where the target can make it so: the next start byte
        // begins a frame.
        m_bInStep = m_bInStep && static_cast<bool>(m_Framing.Quiet);
        m_Held.clear();
        m_bHeldKnown = m_bInStep;
    } else {
        const bool Whole = !Broken && m_Framing.Whole(Record);
        // A whole reply that answers the request ends it, also one fed out of step (the
        // master may have found it): what follows answers nothing.
        if (Whole && !AnswersNothing && m_Framing.Answers) {
            m_AnsweredSend = SentAtFirstByte;
        }
        if (Whole && (m_bInStep || (HeldBeforeKnown && StartsAfter(HeldBefore, Record)))) {
            m_Expected.push_back({StreamAt, ARecord.m_Size, AnswersNothing});
            m_bInStep = true;
            m_Held.clear();
            m_bHeldKnown = true;
        } else {
            m_bInStep = false;
            // Held bytes that can no longer begin a frame leave the framing's state unknown.
            m_bHeldKnown = m_bHeldKnown && m_Framing.Prefix && m_Framing.Prefix(m_Held);
        }
    }
    if (ClosedAfter) {
        m_bInStep = true;
        m_Held.clear();
        m_bHeldKnown = true;
    }
}

bool TMasterFuzz::PollDue() {
    constexpr uint32_t PollTickMs = 750;
    if (Clock.GetTickCount() - m_dwLastPoll < PollTickMs) {
        return false;
    }
    m_dwLastPoll = Clock.GetTickCount();
    return true;
}

namespace {

// Stops the run when the logged bytes are not the fed ones, after saying where they part.
void CheckSame(const char* APath, const std::vector<uint8_t>& AFed,
               const std::vector<uint8_t>& ALogged) {
    if (AFed == ALogged) {
        return;
    }
    const auto Diff = std::mismatch(AFed.begin(), AFed.end(), ALogged.begin(), ALogged.end());
    std::fprintf(stderr,
                 "%s: %zu bytes fed, %zu logged as received; they part at byte %zu "
                 "(fed %02X, logged %02X)\n",
                 APath, AFed.size(), ALogged.size(), static_cast<size_t>(Diff.first - AFed.begin()),
                 Diff.first != AFed.end() ? *Diff.first : 0u,
                 Diff.second != ALogged.end() ? *Diff.second : 0u);
    __builtin_trap();
}

} // namespace

void TMasterFuzz::Check() const {
    CheckSame("stream", m_FedStream, Services.Stream);
    CheckSame("datagrams", m_FedDatagrams, Services.Datagrams);
    // The bytes are the same: a line's offset in what was logged is its offset in what was fed.
    auto Line = Services.StreamLines.begin();
    size_t Taken = 0;     // the next frame the decoder took
    size_t TakenFrom = 0; // where its bytes begin
    for (const TExpected& E : m_Expected) {
        Line = std::find_if(Line, Services.StreamLines.end(),
                            [&](const TFuzzLine& L) { return L.m_Offset + L.m_Size > E.m_Offset; });
        const bool Found = Line != Services.StreamLines.end();
        const bool OwnLine = Found && Line->m_Offset == E.m_Offset && Line->m_Size == E.m_Size &&
                             Line->m_iKind == fkSlaveResponse;
        const bool Refused = Found && Line->m_bRefused;
        // The decoder took the frames in the order they came: the next one it took with these
        // bytes is this one.
        const std::span<const uint8_t> Bytes(m_FedStream.data() + E.m_Offset, E.m_Size);
        bool Reached = false;
        for (size_t T = Taken, From = TakenFrom; !Reached && T < Services.TakenEnds.size(); ++T) {
            const size_t End = Services.TakenEnds[T];
            Reached = End - From == Bytes.size() &&
                      std::equal(Bytes.begin(), Bytes.end(),
                                 Services.Taken.begin() + static_cast<ptrdiff_t>(From));
            From = End;
            if (Reached) {
                Taken = T + 1;
                TakenFrom = End;
            }
        }
        if (OwnLine && (Refused ? E.m_bAnswersNothing : Reached)) {
            continue;
        }
        std::fprintf(stderr,
                     "the whole frame of %zu bytes fed at byte %zu is not a line of its own that "
                     "its decoder took: the line there begins at byte %zu, has %zu bytes, kind %d, "
                     "%s%s; %s; %s\n",
                     E.m_Size, E.m_Offset, Found ? Line->m_Offset : 0, Found ? Line->m_Size : 0,
                     Found ? Line->m_iKind : -1, Refused ? "refused: " : "not refused",
                     Found ? Line->m_Reason.c_str() : "",
                     Reached ? "it reached the decoder" : "it never reached the decoder",
                     E.m_bAnswersNothing ? "it answers no request"
                                         : "it came within the timeout of a request it answers");
        __builtin_trap();
    }
}

#include "fuzz/common/MasterFuzz.h"

#include "core/Thread.h"
#include "widgets/MsgBox.h"

#include <QApplication>

#include <algorithm>
#include <array>
#include <cstdio>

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
        return APauseMs + 1; // just past it: the frame is closed
    case 5:
        return 3 * APauseMs + 50;
    case 6:
        return 20;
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

void TFuzzServices::SendFrame(const TProtoFrame&) {
    ++Sent;
}

void TFuzzServices::SetConStatus(const QString&) {}

void TFuzzServices::LogFrame(const TProtoFrame& Frame, int AKind, std::string_view) {
    switch (AKind) {
    case fkSlaveResponse:
    case fkError:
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
    ++Sent;
    return true;
}

TDateTime TFuzzServices::NowTime() {
    return UnixDateDelta + 20000.5; // a fixed local time: runs repeat exactly
}

bool TFuzzServices::OpenIOSocket(quint16) {
    return true;
}

TMasterFuzz::TMasterFuzz(const uint8_t* AData, size_t ASize) : m_dwLastPoll(Clock.GetTickCount()) {
    EnsureApplication();
    if (ASize == 0) {
        return;
    }
    m_iAction = AData[0] / 33;
    const size_t K = std::min<size_t>(AData[0] % 33, ASize - 1);
    m_Control = std::span(AData + 1, K);
    m_Payload = std::span(AData + 1 + K, ASize - 1 - K);
}

void TMasterFuzz::Run(uint32_t APauseMs, const TFeed& AFeed,
                      const std::function<void()>& AAfterPause) {
    size_t Pos = 0;
    // Empty reads make no progress: the steps are bounded so that a run of them ends.
    const size_t MaxSteps = 2 * m_Payload.size() + 8;
    for (size_t Step = 0; (Pos < m_Payload.size() || Step == 0) && Step < MaxSteps; ++Step) {
        const uint8_t C = m_Control.empty() ? 0xFF : m_Control[Step % m_Control.size()];
        const size_t Want =
            m_Control.empty() ? m_Payload.size() : static_cast<size_t>(ChunkSizes[C & 0x1F]);
        const size_t Len = std::min(Want, m_Payload.size() - Pos);
        const QByteArray Chunk(reinterpret_cast<const char*>(m_Payload.data() + Pos),
                               static_cast<int>(Len));
        Pos += Len;
        const TFuzzPath Path = AFeed(Chunk, static_cast<int>(Step));
        Append(Path == TFuzzPath::Stream ? m_FedStream : m_FedDatagrams,
               m_Payload.data() + Pos - Len, Len);
        Clock.Advance(PauseOf(C >> 5, APauseMs));
        AAfterPause();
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

void TMasterFuzz::CheckConserved() const {
    CheckSame("stream", m_FedStream, Services.Stream);
    CheckSame("datagrams", m_FedDatagrams, Services.Datagrams);
}

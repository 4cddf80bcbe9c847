// The frame assembler on a toy framer: how each frame ends and with which kind and reason it is
// logged, the pause counted from the last byte received (not from the last call), the timer that
// closes bytes held when the line falls silent, the flush at stop, and the reject path.
#include "protocols/common/FrameAssembler.h"

#include "core/Clock.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what the assembler logs.
class TRecordingServices : public TRecordingWindow {
public:
    struct TLine {
        QByteArray Bytes;
        int Kind;
        std::string Reason;
    };
    void LogFrame(const TProtoFrame& F, int AKind, std::string_view AReason) override {
        Lines.push_back({QByteArray(reinterpret_cast<const char*>(F.m_aData), int(F.Size())), AKind,
                         std::string(AReason)});
    }
    std::vector<TLine> Lines;
};

const char* EndName(TFrameEnd E) {
    switch (E) {
    case TFrameEnd::Complete:
        return "complete";
    case TFrameEnd::Pause:
        return "pause";
    case TFrameEnd::CutByByte:
        return "cut";
    case TFrameEnd::Rejected:
        return "rejected";
    case TFrameEnd::Flushed:
        return "flushed";
    }
    return "?";
}

// A toy framing: E5 alone is a frame; 68 L then L bytes is a frame; FF is rejected anywhere;
// anything else is gathered as junk until a 68 cuts it or an E5 ends it as a frame of its own. The
// handler refuses a frame whose last byte is 00 as "bad checksum".
class AssemblerFixture : public ::testing::Test {
protected:
    AssemblerFixture() : m_Scope(m_Clock) {}

    void Make(uint32_t APauseMs, int ACutKind = fkError, int AMaxLen = 16) {
        A = std::make_unique<TFrameAssembler>(
            S, TFrameAssembler::TOptions{AMaxLen, APauseMs, ACutKind},
            [this](uint8_t B, int N) { return Framer(B, N); },
            [this](std::span<const uint8_t> F, TFrameEnd E) {
                Handled.push_back(std::string(EndName(E)) + " " +
                                  QByteArray(reinterpret_cast<const char*>(F.data()), int(F.size()))
                                      .toHex(' ')
                                      .toStdString());
                return !F.empty() && F.back() == 0 ? std::string("bad checksum") : std::string();
            });
    }
    int Framer(uint8_t B, int N) {
        if (B == 0xFF) {
            return frReject;
        }
        if (N == 0) {
            m_bFrame = B == 0x68;
            return B == 0xE5 ? frComplete : frGoOn;
        }
        if (!m_bFrame) {
            if (B == 0xE5) {
                return frCutComplete; // a whole frame of its own ends the junk
            }
            m_bFrame = B == 0x68; // a frame start cuts the junk and starts the next frame
            return m_bFrame ? frCut : frGoOn;
        }
        if (N == 1) {
            m_iWant = 2 + B;
            return B == 0 ? frComplete : frGoOn;
        }
        return N + 1 >= m_iWant ? frComplete : frGoOn;
    }
    void Feed(const char* AHex) { A->ProcessBytes(HexBytes(AHex)); }
    // "kind reason: bytes" for each logged line.
    std::vector<std::string> Logged() const {
        std::vector<std::string> Out;
        for (const auto& L : S.Lines) {
            Out.push_back(std::to_string(L.Kind) + (L.Reason.empty() ? "" : " " + L.Reason) + ": " +
                          L.Bytes.toHex(' ').toStdString());
        }
        return Out;
    }

    TFakeClock m_Clock{0xFFFFFFF0u};
    TScopedTickClock m_Scope;
    TRecordingServices S;
    std::unique_ptr<TFrameAssembler> A;
    std::vector<std::string> Handled;
    bool m_bFrame = false;
    int m_iWant = 0;
};

using Texts = std::vector<std::string>;

struct PieceCase {
    const char* Name;
    std::vector<const char*> Pieces; // handed over one call each, no pause between them
    Texts Log;
    Texts Handled;
    int Held; // bytes still held at the end
};

void PrintTo(const PieceCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class AssemblerPieces : public AssemblerFixture, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(AssemblerPieces, EveryByteIsLoggedOnceInOrderWithHowItsFrameEnded) {
    Make(0);
    for (const char* P : GetParam().Pieces) {
        Feed(P);
        A->ProcessBytes(QByteArray()); // empty reads change nothing
    }
    EXPECT_EQ(Logged(), GetParam().Log);
    EXPECT_EQ(Handled, GetParam().Handled);
    EXPECT_EQ(A->Held(), GetParam().Held);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, AssemblerPieces,
    ::testing::Values(
        PieceCase{"SplitFrame",
                  {"68 03", "01", "02 03 E5"},
                  {"1: 68 03 01 02 03", "1: e5"},
                  {"complete 68 03 01 02 03", "complete e5"},
                  0},
        PieceCase{"JunkCutByAFrameStart",
                  {"11 22 68 01 07"},
                  {"2: 11 22", "1: 68 01 07"},
                  {"cut 11 22", "complete 68 01 07"},
                  0},
        // The single-byte frame that ends junk is a frame, not the start of more junk.
        PieceCase{"JunkEndedByASingleByteFrame",
                  {"11 22", "E5 68 01"},
                  {"2: 11 22", "1: e5"},
                  {"cut 11 22", "complete e5"},
                  2},
        PieceCase{"DecoderReasonOnTheLine",
                  {"68 01 00"},
                  {"1 bad checksum: 68 01 00"},
                  {"complete 68 01 00"},
                  0},
        // The gathered bytes and the rejected byte are an error as they stand, not decoded.
        PieceCase{"RejectMidFrame",
                  {"68 05 01 FF 68 00"},
                  {"2: 68 05 01 ff", "1 bad checksum: 68 00"},
                  {"complete 68 00"},
                  0},
        PieceCase{"RejectWithNothingGathered", {"FF E5"}, {"2: ff", "1: e5"}, {"complete e5"}, 0},
        // A longest frame leaves no room for the rejected byte: it gets an error line of its own.
        PieceCase{"RejectAtTheLongestFrame",
                  {"68 20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D FF"},
                  {"2: 68 20 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d", "2: ff"},
                  {},
                  0},
        // The longest frame is 16 bytes: the 17th byte cuts and starts the next frame.
        PieceCase{"BeyondTheLongestFrame",
                  {"68 20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"},
                  {"2: 68 20 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d"},
                  {"cut 68 20 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d"},
                  1}),
    [](const auto& I) { return std::string(I.param.Name); });

TEST_F(AssemblerFixture, CutBytesAreLoggedWithTheKindTheMasterChose) {
    for (const int Kind : {int(fkError), int(fkSlaveResponse)}) {
        SCOPED_TRACE(Kind);
        S.Lines.clear();
        Make(0, Kind);
        Feed("11 68 01 E5");
        A->ProcessBytes(HexBytes("22"));
        A->Flush();
        EXPECT_EQ(Logged(), (Texts{std::to_string(Kind) + ": 11", "1: 68 01 e5",
                                   std::to_string(Kind) + ": 22"}));
    }
}

// On TCP the window hands the master an empty read every 10 ms: those must neither restart the
// pause nor cut a frame; only the time since the last byte counts.
TEST_F(AssemblerFixture, PauseCountsFromTheLastByteNotFromTheLastCall) {
    Make(25);
    Feed("68 05 01");
    for (int i = 0; i < 3; ++i) {
        m_Clock.Advance(10);
        A->ProcessBytes(QByteArray());
    }
    EXPECT_TRUE(S.Lines.empty()); // an empty read closes nothing
    Feed("02 03 04 05");          // 30 ms after the last byte: a new frame
    EXPECT_EQ(Logged(), (Texts{"2: 68 05 01"}));
    EXPECT_EQ(Handled, (Texts{"pause 68 05 01"}));
    EXPECT_EQ(A->Held(), 4);
}

TEST_F(AssemblerFixture, BytesWithinThePauseStayOneFrame) {
    Make(25);
    Feed("68 03 01");
    m_Clock.Advance(25);
    Feed("02");
    m_Clock.Advance(25);
    A->CheckPause(); // exactly the pause: not yet
    Feed("03");
    EXPECT_EQ(Logged(), (Texts{"1: 68 03 01 02 03"}));
}

TEST_F(AssemblerFixture, CheckPauseClosesHeldBytesOnceTheLineWasSilentPastThePause) {
    Make(25);
    Feed("68 05 01");
    m_Clock.Advance(20);
    A->ProcessBytes(QByteArray());
    A->CheckPause();
    EXPECT_TRUE(S.Lines.empty());
    m_Clock.Advance(6);
    A->CheckPause();
    EXPECT_EQ(Logged(), (Texts{"2: 68 05 01"}));
    EXPECT_EQ(A->Held(), 0);
    // The next byte is judged as the first of a new frame.
    Feed("E5");
    EXPECT_EQ(Logged().back(), "1: e5");
}

// The timer does it without a call from the master: bytes the device sent before it fell silent
// reach the traffic log without waiting for its next byte.
TEST_F(AssemblerFixture, TheTimerClosesHeldBytesWhenTheLineFallsSilent) {
    Make(25);
    Feed("68 05 01");
    RunEvents(60); // the fake clock has not moved: the line is not silent yet
    EXPECT_TRUE(S.Lines.empty());
    m_Clock.Advance(26);
    ASSERT_TRUE(WaitUntil([&] { return !S.Lines.empty(); }));
    EXPECT_EQ(Logged(), (Texts{"2: 68 05 01"}));
}

TEST_F(AssemblerFixture, FlushClosesWhatIsHeldOnceAndNothingWhenEmpty) {
    Make(0, fkSlaveResponse);
    A->Flush();
    EXPECT_TRUE(S.Lines.empty());
    Feed("68 05 01 00");
    A->Flush();
    A->Flush();
    EXPECT_EQ(Logged(), (Texts{"1 bad checksum: 68 05 01 00"}));
    EXPECT_EQ(Handled, (Texts{"flushed 68 05 01 00"}));
}

// ---------------------------------------------------------------------------------------------
// The answer time a reply under way holds. The oracle is the line: 11 bits a character, so at
// 1100 baud a character takes exactly 10 ms; a frame that can answer holds the answer time to
// the end of its remaining characters on the line from its latest byte, and its last byte holds
// it to that moment if the decoder took the frame; other bytes hold nothing, and neither do the
// bytes after a silence past the pause, which closes the frame.

struct HoldStep {
    uint32_t AfterMs; // the clock moves on this far, then the bytes arrive
    const char* Bytes;
    int HoldsTo; // ms after the start of the case where the answer time is held to; -1: nowhere
};

struct HoldCase {
    const char* Name;
    int Baud;
    uint32_t PauseMs;
    std::vector<HoldStep> Steps;
};

void PrintTo(const HoldCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class AssemblerHolds : public AssemblerFixture, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(AssemblerHolds, OnlyAFrameThatCanAnswerHoldsTheAnswerTimeUntilItsEndOnTheLine) {
    const HoldCase& C = GetParam();
    Make(C.PauseMs);
    // The toy frames' lengths from their headers: 68 L is L + 2 bytes, E5 one; junk none.
    A->WatchReplies(C.Baud, [](std::span<const uint8_t> H) {
        if (H[0] == 0xE5) {
            return 1;
        }
        if (H[0] != 0x68) {
            return 0;
        }
        return H.size() < 2 ? 16 : H[1] + 2;
    });
    std::vector<uint32_t> Holds;
    A->HoldAnswersWith([&](uint32_t AUntil) { Holds.push_back(AUntil); });
    const uint32_t Start = m_Clock.GetTickCount();
    for (size_t I = 0; I < C.Steps.size(); ++I) {
        const HoldStep& St = C.Steps[I];
        m_Clock.Advance(St.AfterMs);
        Holds.clear();
        Feed(St.Bytes);
        if (St.HoldsTo < 0) {
            EXPECT_TRUE(Holds.empty()) << "step " << I;
        } else {
            ASSERT_EQ(Holds.size(), 1u) << "step " << I;
            EXPECT_EQ(static_cast<int32_t>(Holds[0] - Start), St.HoldsTo) << "step " << I;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, AssemblerHolds,
    ::testing::Values(
        // Junk, and bytes the framer rejects, are noise.
        HoldCase{
            "NoiseHoldsNothing", 1100, 100, {{0, "01", -1}, {30, "02 03", -1}, {30, "FF", -1}}},
        // 68 05 + 5 bytes: 7 characters, 70 ms on the line.
        HoldCase{
            "AFrameAtTheLinesPaceHoldsToItsEnd",
            1100,
            100,
            {{0, "68", 150}, {10, "05", 60}, {10, "01 02", 50}, {20, "03 04", 50}, {20, "05", 60}}},
        // The longest frame (16 bytes) while the length is not in, then the length it gives.
        HoldCase{"BeforeItsLengthTheLongestFrame", 1100, 100, {{0, "68", 150}, {10, "02", 30}}},
        // A frame slower than its line: each byte holds to the rest's end on the line from it,
        // until a silence past the pause closes the frame; a byte after that begins none.
        HoldCase{
            "ASlowFrameHoldsUntilThePauseClosesIt",
            1100,
            100,
            {{0, "68 05", 50}, {60, "01", 100}, {90, "02", 180}, {90, "03", 260}, {101, "04", -1}}},
        // A frame its decoder refuses (here: a last byte 00) holds nothing at its end.
        HoldCase{
            "ARefusedFrameHoldsNothingAtItsEnd", 1100, 100, {{0, "68 02 01", 10}, {10, "00", -1}}},
        // Noise after a frame's end, or a frame after noise.
        HoldCase{"NoiseAfterAFrameHoldsNothingAndAFrameAfterNoiseDoes",
                 1100,
                 100,
                 {{0, "68 01 01", 0}, {50, "02 03", -1}, {10, "E5", 60}}},
        // On a network link each byte of a frame holds to its arrival, until the pause.
        HoldCase{"NetworkLinkEachByteHoldsToItsArrival",
                 0,
                 100,
                 {{0, "68 09", 0}, {40, "01", 40}, {90, "02", 130}, {101, "03", -1}}}),
    [](const ::testing::TestParamInfo<HoldCase>& I) { return std::string(I.param.Name); });

} // namespace

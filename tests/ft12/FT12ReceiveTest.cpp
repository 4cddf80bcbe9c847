// The FT1.2 receive path of the IEC 60870-5-101 and IEC 60870-5-103 masters: received bytes
// handed to the master as the window hands them, through its frame assembler and the FT1.2
// framer, into the traffic log. Each stream runs through both masters, which share the framer;
// time comes from a fake clock.
#include "protocols/iec101/IEC101Master.h"
#include "protocols/iec103/IEC103Master.h"

#include "core/Clock.h"
#include "support/HexText.h"
#include "support/RecordingWindow.h"
#include "support/TestSupport.h"
#include "tests/iec103/IEC103Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using korbextest::ToHex;

class TNoView101 final : public TIEC101View {
public:
    void ShowGICIStatus(const QString&) override {}
    void ShowReadValue(const QString&) override {}
    void ShowWriteStatus(const QString&) override {}
    void AddEventLine(const QString&) override {}
};

// One master of either kind with its window, log and clock; the device thread is not started
// and is stepped by the test.
class TReceiver {
public:
    // AProtocol 101 or 103; AAddrSize is the 101 link address size (103 has one octet).
    TReceiver(int AProtocol, int AAddrSize, uint32_t AStart) : Clock(AStart), Scope(Clock) {
        InitMainThread();
        if (AProtocol == 101) {
            M101 = std::make_unique<TIEC101Master>(W, View101, 1, 1, AAddrSize, 1, 2, false);
            M101->Thread()->Configure();
        } else {
            M103 = std::make_unique<TIEC103Master>(W, 1, View103, false);
            M103->Thread()->Configure();
        }
    }

    TFrameAssembler& Assembler() { return M101 ? M101->Assembler() : M103->Assembler(); }
    void ProcessBytes(const QByteArray& ABytes) {
        M101 ? M101->ProcessBytes(ABytes) : M103->ProcessBytes(ABytes);
    }
    void Step() {
        M101 ? M101->Thread()->Step() : M103->Thread()->Step();
        Clock.Advance(10);
    }
    // A link frame waits for its answer.
    bool LinkOutstanding() const {
        return M101 ? M101->Thread()->FrameOutstanding() : M103->Thread()->LinkOutstanding();
    }

    // A stream as typed in a case: hex bytes, each handed over alone 2 ms after the one before;
    // "|" marks a pause of more than a second before the next byte, "~" a pause of exactly one
    // second (not yet a cut).
    void Feed(const std::string& AStream) {
        std::istringstream In(AStream);
        std::string Tok;
        while (In >> Tok) {
            if (Tok == "|") {
                Clock.Advance(InterBytePauseMs - 1);
            } else if (Tok == "~") {
                Clock.Advance(InterBytePauseMs - 2);
            } else {
                Clock.Advance(2);
                ProcessBytes(QByteArray(1, static_cast<char>(std::stoul(Tok, nullptr, 16))));
            }
        }
    }
    // Every received line of the traffic log, in hex.
    std::vector<std::string> Lines() const {
        std::vector<std::string> Out;
        for (const TFrameLogRecorder::TEntry& E : Log.Entries) {
            Out.push_back(ToHex(reinterpret_cast<const uint8_t*>(E.Bytes.constData()),
                                static_cast<int>(E.Bytes.size())));
        }
        return Out;
    }
    std::string Held() {
        const std::span<const uint8_t> H = Assembler().HeldBytes();
        return ToHex(H.data(), static_cast<int>(H.size()));
    }

    static constexpr uint32_t InterBytePauseMs = ft12::InterBytePause;

    TFakeClock Clock;
    TScopedTickClock Scope;
    TRecordingWindow W;
    TFrameLogRecorder Log;
    TNoView101 View101;
    TIEC103Recorder View103;
    std::unique_ptr<TIEC101Master> M101;
    std::unique_ptr<TIEC103Master> M103;
};

struct TStreamCase {
    std::string Name;
    int AddrSize; // 2: the 101 master only
    std::string Stream;
    std::vector<std::string> Lines; // the buffers in the order they are logged
    std::string Held;               // bytes still gathered at the end
};

std::string Repeat(const char* AHex, int ACount) {
    std::string Out;
    for (int i = 0; i < ACount; ++i) {
        Out += (i > 0 ? " " : "") + std::string(AHex);
    }
    return Out;
}

std::vector<TStreamCase> StreamCases() {
    const std::string Ack = "10 20 01 21 16";
    // The longest frame: L = 255, user data of 253 bytes 68h (start characters inside a frame).
    const std::string Longest = "68 FF FF 68 08 01 " + Repeat("68", 253) + " 09 16";
    return {
        {"fixed frame", 1, "10 49 01 4A 16", {"10 49 01 4A 16"}, ""},
        {"fixed frame, 2-byte address", 2, "10 49 01 00 4A 16", {"10 49 01 00 4A 16"}, ""},
        {"variable frame between E5",
         1,
         "E5 68 09 09 68 08 01 64 01 07 01 00 00 14 8A 16 E5",
         {"E5", "68 09 09 68 08 01 64 01 07 01 00 00 14 8A 16", "E5"},
         ""},
        {"frames back to back",
         1,
         "10 00 01 01 16 10 0B 01 0C 16",
         {"10 00 01 01 16", "10 0B 01 0C 16"},
         ""},
        {"the end byte's value does not end the frame",
         1,
         "10 00 01 01 99 E5",
         {"10 00 01 01 99", "E5"},
         ""},
        {"the longest frame completes at its last byte", 1, Longest + " E5", {Longest, "E5"}, ""},
        {"length bytes differ", 1, "68 09 08 68 08", {"68 09 08"}, "68 08"},
        {"no second start byte", 1, "68 09 09 67 08", {"68 09 09 67"}, "08"},
        {"a start byte where the second length should be begins the next frame",
         1,
         "68 09 10 49 01 4A 16",
         {"68 09", "10 49 01 4A 16"},
         ""},
        {"a fixed frame where the second start should be",
         1,
         "68 09 09 10 49 01 4A 16",
         {"68 09 09", "10 49 01 4A 16"},
         ""},
        {"E5 where the second start should be", 1, "68 09 09 E5", {"68 09 09", "E5"}, ""},
        // The second length byte lost: the frame is cut at the next 68h, which begins a frame
        // of its own; its broken rest is one piece, and the acknowledgement after it is whole.
        {"second length byte lost, then an acknowledgement",
         1,
         "68 09 68 08 01 64 01 07 01 00 00 14 8A 16 10 00 01 01 16",
         {"68 09", "68 08 01", "64 01 07 01 00 00 14 8A 16", "10 00 01 01 16"},
         ""},
        {"a stray byte ahead of a frame", 1, "AA " + Ack, {"AA", Ack}, ""},
        {"stray bytes ahead of a frame are one piece", 1, "AA BB CC " + Ack, {"AA BB CC", Ack}, ""},
        {"a stray byte ahead of E5", 1, "AA E5", {"AA", "E5"}, ""},
        {"stray bytes end at a pause", 1, "AA BB | CC", {"AA BB"}, "CC"},
        {"stray bytes are cut at the longest frame",
         1,
         Repeat("00", 270),
         {Repeat("00", 261)},
         Repeat("00", 9)},
        {"a pause cuts a frame; the next begins after it",
         1,
         "10 49 | 10 49 01 4A 16",
         {"10 49", "10 49 01 4A 16"},
         ""},
        {"a lost byte, then a whole frame after a pause",
         1,
         "10 49 4A 16 | 10 49 01 4A 16",
         {"10 49 4A 16", "10 49 01 4A 16"},
         ""},
        {"an extra byte leaves the end byte alone, then a whole frame after a pause",
         1,
         "10 49 01 01 4A 16 | 10 49 01 4A 16",
         {"10 49 01 01 4A", "16", "10 49 01 4A 16"},
         ""},
        {"a second of quiet is not yet a pause", 1, "10 49 ~ 01 4A 16", {"10 49 01 4A 16"}, ""},
        {"a pause inside a variable frame",
         1,
         "68 09 09 68 08 01 | 68 02 02 68 08 01 09 16",
         {"68 09 09 68 08 01", "68 02 02 68 08 01 09 16"},
         ""},
        {"a wrong second length byte ends the attempt there",
         1,
         "68 0A 0B 68 28 01",
         {"68 0A 0B", "68 28 01"},
         ""},
        {"a frame under way at the end", 1, "E5 68 09 09", {"E5"}, "68 09 09"},
    };
}

TEST(FT12Receive, CutsStreamsIntoFrames) {
    for (const int Protocol : {101, 103}) {
        // Also across the tick counter's wrap.
        for (const uint32_t Start : {1000u, 0xFFFFFF00u}) {
            for (const TStreamCase& C : StreamCases()) {
                if (Protocol == 103 && C.AddrSize != 1) {
                    continue;
                }
                TReceiver R(Protocol, C.AddrSize, Start);
                R.Feed(C.Stream);
                const std::string Where =
                    C.Name + ", " + std::to_string(Protocol) + " from " + std::to_string(Start);
                EXPECT_EQ(R.Lines(), C.Lines) << Where;
                EXPECT_EQ(R.Held(), C.Held) << Where;
            }
        }
    }
}

// A variable frame whose second length byte was lost, then the acknowledgement of the link
// reset, in one read: the acknowledgement is taken and the reset ends; the broken frame is
// logged in pieces that hold every byte once.
TEST(FT12Receive, AFrameCutByALostByteCostsNotTheAnswerAfterIt) {
    for (const int Protocol : {101, 103}) {
        TReceiver R(Protocol, 1, 1000);
        R.Step();
        ASSERT_EQ(R.W.Sent.size(), 1u) << Protocol;
        ASSERT_EQ(R.W.Sent[0], HexBytes("10 40 01 41 16")) << Protocol;
        ASSERT_TRUE(R.LinkOutstanding()) << Protocol;
        R.ProcessBytes(HexBytes("68 09 68 08 01 64 01 07 01 00 00 14 8A 16 10 00 01 01 16"));
        R.Step();
        EXPECT_FALSE(R.LinkOutstanding()) << Protocol;
        EXPECT_EQ(R.Lines(),
                  (std::vector<std::string>{"68 09", "68 08 01", "64 01 07 01 00 00 14 8A 16",
                                            "10 00 01 01 16"}))
            << Protocol;
        EXPECT_EQ(R.Held(), "") << Protocol;
        // Past the reset's timeout: nothing is repeated.
        for (int i = 0; i < 200; ++i) {
            R.Step();
        }
        EXPECT_EQ(std::count(R.W.Sent.begin(), R.W.Sent.end(), HexBytes("10 40 01 41 16")), 1)
            << Protocol;
    }
}

// A frame whose end character is not 16h is refused, with its reason in the log, by both
// masters: the acknowledgement of the link reset ending in 17h does not end the reset.
TEST(FT12Receive, AFrameWithoutItsEndCharacterIsRefusedWithItsReason) {
    const char* Frames[] = {"10 00 01 01 17", "10 00 01 01 00",
                            "68 0A 0A 68 08 01 08 81 0A 01 FF 00 07 00 A3 17"};
    for (const int Protocol : {101, 103}) {
        for (const char* Frame : Frames) {
            TReceiver R(Protocol, 1, 1000);
            R.Step();
            ASSERT_TRUE(R.LinkOutstanding()) << Protocol << " " << Frame;
            R.ProcessBytes(HexBytes(Frame));
            R.Step();
            EXPECT_TRUE(R.LinkOutstanding()) << Protocol << " " << Frame;
            ASSERT_EQ(R.Log.Entries.size(), 1u) << Protocol << " " << Frame;
            EXPECT_EQ(R.Log.Entries[0].Reason, "end byte") << Protocol << " " << Frame;
        }
    }
}

} // namespace

// Replies of a target written out field by field for the device thread and master tests, and
// recorders of what the master asks of the window and shows in its panel.
#pragma once

#include "protocols/cip/CIPMasterCore.h"
#include "protocols/cip/CIPUnit.h"
#include "tests/cip/CIPUnitTestSupport.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ciptest {

inline void Put16(std::vector<uint8_t>& V, uint16_t X) {
    V.push_back(static_cast<uint8_t>(X));
    V.push_back(static_cast<uint8_t>(X >> 8));
}
inline void Put32(std::vector<uint8_t>& V, uint32_t X) {
    Put16(V, static_cast<uint16_t>(X));
    Put16(V, static_cast<uint16_t>(X >> 16));
}

// A SendRRData reply with the given session, reply service, general status, additional status
// words and reply data; AContext is the first word of the sender context.
inline std::vector<uint8_t> RRReply(uint32_t ASession, uint8_t AService, uint8_t AStatus,
                                    const std::vector<uint8_t>& AData,
                                    const std::vector<uint16_t>& AAddStatus = {},
                                    uint32_t AEncapStatus = 0, uint32_t AContext = 0) {
    std::vector<uint8_t> Item{AService, 0, AStatus, static_cast<uint8_t>(AAddStatus.size())};
    for (uint16_t W : AAddStatus) {
        Put16(Item, W);
    }
    Item.insert(Item.end(), AData.begin(), AData.end());
    std::vector<uint8_t> M;
    Put16(M, cip::cmdSendRRData);
    Put16(M, static_cast<uint16_t>(16 + Item.size()));
    Put32(M, ASession);
    Put32(M, AEncapStatus);
    Put32(M, AContext);
    M.insert(M.end(), 8, 0); // the context's second word, the options
    Put32(M, 0);             // interface handle
    Put16(M, 0);             // timeout
    Put16(M, 2);
    Put32(M, 0); // null address item
    Put16(M, cip::itemUnconnectedData);
    Put16(M, static_cast<uint16_t>(Item.size()));
    M.insert(M.end(), Item.begin(), Item.end());
    return M;
}

inline std::vector<uint8_t> RegisterReply(uint32_t ASession, uint32_t AStatus = 0) {
    std::vector<uint8_t> M;
    Put16(M, cip::cmdRegisterSession);
    Put16(M, 4);
    Put32(M, ASession);
    Put32(M, AStatus);
    M.insert(M.end(), 12, 0);
    Put32(M, 0x00000001); // version 1, options 0
    return M;
}

inline TProtoFrame Frame(const std::vector<uint8_t>& B) {
    return TProtoFrame::FromBytes(B.data(), B.size());
}

// The first word of a message's sender context, which the target's reply echoes.
inline uint32_t ContextOf(const TProtoFrame& F) {
    const uint8_t* P = F.m_aData + 12;
    return static_cast<uint32_t>(P[0] | P[1] << 8 | P[2] << 16 | P[3] << 24);
}

// The successful Forward_Open reply data.
inline std::vector<uint8_t> ForwardOpenData(uint32_t AOT, uint32_t ATO, uint16_t ASn) {
    std::vector<uint8_t> D;
    Put32(D, AOT);
    Put32(D, ATO);
    Put16(D, ASn);
    Put16(D, cip::OriginatorVendorId);
    Put32(D, cip::OriginatorSerial);
    Put32(D, 100000);
    Put32(D, 100000);
    D.push_back(0);
    D.push_back(0);
    return D;
}

// An input datagram of connection ATO with sequence number ASeq and the given data (after the
// sequence count and the header bytes, if any).
inline std::vector<uint8_t> InputDatagram(uint32_t ATO, uint32_t ASeq,
                                          const std::vector<uint8_t>& APayload, int AClaim = -1) {
    std::vector<uint8_t> D;
    Put16(D, 2);
    Put16(D, cip::itemSequencedAddress);
    Put16(D, 8);
    Put32(D, ATO);
    Put32(D, ASeq);
    Put16(D, cip::itemConnectedData);
    Put16(D, static_cast<uint16_t>(AClaim >= 0 ? AClaim : 2 + static_cast<int>(APayload.size())));
    Put16(D, 7); // the target's sequence count
    D.insert(D.end(), APayload.begin(), APayload.end());
    return D;
}

class TRecordingServices : public TCIPServices {
public:
    std::vector<TProtoFrame> Sent, Datagrams;
    std::vector<std::pair<int, std::string>> Logged; // kind, hex
    std::vector<std::string> Reasons;                // of each logged frame
    std::vector<std::string> Status;

    void SendFrame(const TProtoFrame& F) override { Sent.push_back(F); }
    void SendDatagram(const TProtoFrame& F) override { Datagrams.push_back(F); }
    void SetConStatus(const std::string& T) override { Status.push_back(T); }
    void LogFrame(const TProtoFrame& F, int Kind, std::string_view AReason) override {
        Logged.emplace_back(Kind, FrameHex(F));
        Reasons.emplace_back(AReason);
    }
};

class TRecordingView : public TCIPView {
public:
    std::string ReadValue, WriteStatus, IOStatus;
    std::vector<std::string> Events;
    int Stopped = 0;
    std::vector<uint8_t> Input = std::vector<uint8_t>(4, 0); // the view's data size is 4
    int InputShown = 0;
    std::vector<uint8_t> Output;

    void ShowReadValue(const std::string& T) override { ReadValue = T; }
    void ShowWriteStatus(const std::string& T) override { WriteStatus = T; }
    void AddEvent(const std::string& T) override { Events.insert(Events.begin(), T); }
    void ShowIOStatus(const std::string& T) override { IOStatus = T; }
    void IOStopped() override { ++Stopped; }
    void ShowInput(cip::TBytes D) override {
        ++InputShown;
        for (size_t i = 0; i < D.size() && i < Input.size(); ++i) {
            Input[i] = D[i];
        }
    }
    void OutputData(std::span<uint8_t> Out) override {
        for (size_t i = 0; i < Out.size(); ++i) {
            Out[i] = i < Output.size() ? Output[i] : 0;
        }
    }
};

} // namespace ciptest

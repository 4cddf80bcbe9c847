// The EtherNet/IP device thread: paces the explicit requests of the master on the shared polling
// base. It sends one queued SendRRData request at a time, waits for the reply that answers it or
// for the response timeout, and hands the outcome to the master; it never repeats a request.
// The session commands and the class 1 datagrams do not pass through it. C++ standard library
// only, so that it can be tested pass by pass with a fake clock and under ThreadSanitizer.
#pragma once

#include "protocols/cip/CIPUnit.h"
#include "protocols/common/PollingDeviceThread.h"

// What the device thread needs of its master: the response timeout (no repeats), and the
// outcome of each request, on the GUI thread.
using TCIPDeviceOwner = TPollingOwner<cip::TCIPRequest, TProtoFrame>;

class TCIPDeviceThread : public TPollingDeviceThread<cip::TCIPRequest, TProtoFrame> {
public:
    // Requests waiting beyond this are refused, so that a silent target cannot make the queue
    // grow without end; replies waiting for a pass (one TCP block may carry several) beyond the
    // mailbox push the oldest out.
    static constexpr size_t MaxQueuedRequests = 64;
    static constexpr size_t MaxWaitingReplies = 16;

    // Created suspended, with its queue and lock ready: the master may hand it requests and
    // replies before it runs. The owner calls Start().
    explicit TCIPDeviceThread(TCIPDeviceOwner& AOwner)
        : TPollingDeviceThread(AOwner, MaxQueuedRequests, MaxWaitingReplies) {}
    ~TCIPDeviceThread() override { Stop(); }

protected:
    // cip::Answers: a SendRRData reply with the request's session handle, sender context and
    // service (CIP Vol. 2 clause 2-3.1, CIP Vol. 1 clause 2-4.2). A late reply to a request that
    // has timed out, or one to a request of another kind, is not taken for the answer.
    bool Answers(const cip::TCIPRequest& ARequest, const TProtoFrame& AReply) const override {
        return cip::Answers(ARequest.m_Frame, cip::TBytes(AReply.m_aData, AReply.Size()));
    }
};

// The Modbus device thread: owns the timing of the master. On the shared polling base it keeps
// the request queue, sends one request at a time, waits for the reply that answers it, repeats
// the request after a timeout while repeats are left, and reports each outcome. Everything it
// does to the master runs on the GUI thread through synchronous calls. C++ standard library
// only, so that it can be tested step by step with a fake clock and under ThreadSanitizer
// without Qt.
#pragma once

#include "protocols/common/PollingDeviceThread.h"
#include "protocols/modbus/MBUnit.h"

#include <cstddef>

// The link settings the thread copies when it starts and after each reset.
struct TMBLinkSettings {
    int m_iAddress = 0; // slave address
    int m_iTimeout = 0; // response timeout in ms
    int m_iRetries = 0; // repeats per request
};

// What the device thread needs of its master.
using TMBDeviceOwner = TPollingOwner<MBUnit::TMBQuery, MBUnit::TMBResponse, TMBLinkSettings>;

class TMBDeviceThread
    : public TPollingDeviceThread<MBUnit::TMBQuery, MBUnit::TMBResponse, TMBLinkSettings> {
public:
    // Requests waiting beyond this are refused: a device that never answers must not let a
    // cyclic read grow the queue without end.
    static constexpr size_t MaxQueuedRequests = 64;
    // Responses waiting for the thread's next pass; the oldest goes when more arrive.
    static constexpr size_t MaxWaitingResponses = 16;

    // Created suspended; the owner calls Start().
    explicit TMBDeviceThread(TMBDeviceOwner& AOwner)
        : TPollingDeviceThread(AOwner, MaxQueuedRequests, MaxWaitingResponses) {}
    ~TMBDeviceThread() override { Stop(); }

protected:
    bool Answers(const MBUnit::TMBQuery& ARequest,
                 const MBUnit::TMBResponse& AResponse) const override;
};

#include "protocols/modbus/MBDeviceThread.h"

using MBUnit::TMBQuery;
using MBUnit::TMBResponse;

bool TMBDeviceThread::Answers(const TMBQuery& ARequest, const TMBResponse& AResponse) const {
    // A reply answers the outstanding request when it comes from its slave with its function
    // code, the exception bit aside (Modbus Application Protocol V1.1b3 7: an exception
    // response echoes the function code with bit 7 set), and on TCP and UDP with the
    // transaction id of its latest send (Modbus Messaging on TCP/IP V1.0b 3.1.3: the server
    // copies it from the request), which tells a late reply from the answer to a later request
    // of the same kind. On the serial line both ids are -1.
    if (AResponse.m_bSlaveId != ARequest.m_bSlaveId ||
        (AResponse.m_bFunction & 0x7F) != ARequest.m_bFunction ||
        AResponse.m_iTransId != ARequest.m_iTransId) {
        return false;
    }
    // A write's echo names the register it wrote (the first word; for function 8 the
    // sub-function): the late echo of an earlier write to another register is not this write's
    // "OK".
    if (!AResponse.IsException() && MBUnit::IsEchoFunction(AResponse.m_bFunction) &&
        AResponse.m_wAddress != ARequest.m_wAddress) {
        return false;
    }
    // An event poll reads the whole record. A register read reply of another length is the late
    // answer to an earlier read (on the serial line nothing else tells them apart): taking it
    // would end the poll as answered and drop the poll's own reply, losing the event the device
    // has just handed out.
    return ARequest.m_iKind != MBUnit::rkPoll || AResponse.IsException() ||
           AResponse.m_bByteCount == 2 * ARequest.m_wQuantity;
}

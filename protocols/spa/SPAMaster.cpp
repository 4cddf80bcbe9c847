#include "protocols/spa/SPAMaster.h"

#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

TSPAMaster::TSPAMaster(int ASlaveAddr) {
    Record("TSPAMaster.Create", ASlaveAddr);
}

TSPAMaster::~TSPAMaster() {
    Record("TSPAMaster.Destroy");
}

void TSPAMaster::ReadData(int AChannel, int AType, int ANumber) {
    Record("TSPAMaster.ReadData", AChannel, AType, ANumber);
    m_bReadPending = true;
}

void TSPAMaster::WriteData(int AChannel, int AType, int ANumber, const QByteArray& AValue) {
    Record("TSPAMaster.WriteData", AChannel, AType, ANumber, AValue);
    m_bWritePending = true;
}

void TSPAMaster::PollForEvents() {
    Record("TSPAMaster.PollForEvents");
    m_bPollPending = true;
}

void TSPAMaster::TimeSync(TDateTime ADT, bool ALongFormat) {
    Record("TSPAMaster.TimeSync", ADT, ALongFormat);
}

void TSPAMaster::ProcessBytes(const QByteArray& ABytes) {
    MasterCallLog::RecordBytes("TSPAMaster.ProcessBytes", ABytes);
}

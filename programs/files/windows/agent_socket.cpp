// The system's half of agent_socket.h on Windows: no agent. Its calls refuse, and a client
// finds none, so that ibs sign asks for a passphrase as it does with no agent.

#include "programs/files/agent_socket.h"

namespace {

ibs_status no_agent(ibs_error &error)
{
    return refuse(error, IBS_FAILURE, "the agent is not available on Windows");
}

}  // namespace

ibs_status agent_listen(bool /*fixed*/, AgentPlace & /*place*/, ScopedFd & /*listener*/,
                        ibs_error &error)
{
    return no_agent(error);
}

void agent_unplace(const AgentPlace & /*place*/) {}

ibs_status agent_detach(long & /*child*/, ibs_error &error)
{
    return no_agent(error);
}

long agent_process()
{
    return 0;
}

ibs_status agent_signals(ScopedFd & /*signals*/, ibs_error &error)
{
    return no_agent(error);
}

ibs_status agent_wait(int /*listener*/, int /*signals*/, const std::vector<int> & /*clients*/,
                      int /*timeout_ms*/, AgentEvents & /*events*/, ibs_error &error)
{
    return no_agent(error);
}

ibs_status agent_accept(int /*listener*/, ScopedFd & /*connection*/, bool & /*own_user*/,
                        ibs_error &error)
{
    return no_agent(error);
}

ibs_status agent_read(int /*fd*/, unsigned char * /*bytes*/, std::size_t /*count*/,
                      int /*timeout_ms*/, std::size_t & /*got*/, ibs_error &error)
{
    return no_agent(error);
}

ibs_status agent_read_ready(int /*fd*/, unsigned char * /*bytes*/, std::size_t /*count*/,
                            std::size_t & /*got*/, bool & /*ended*/, ibs_error &error)
{
    return no_agent(error);
}

ibs_status agent_connect(const std::string & /*socket*/, ScopedFd & /*connection*/, bool &absent,
                         ibs_error & /*error*/)
{
    absent = true;
    return IBS_OK;
}

ibs_status lock_memory(std::size_t /*size*/, LockedMemory & /*memory*/, ibs_error &error)
{
    return no_agent(error);
}

void unlock_memory(LockedMemory & /*memory*/) {}

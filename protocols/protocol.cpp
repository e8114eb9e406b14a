/*
 * Keeps the connection id of a binding, with -1 for unbound, and stores it before signalling, so
 * that slots see the new state.
 */
#include "protocols/protocol.h"

#include "device/zxx_comm.h"

Protocol::Protocol() : QObject(nullptr) {}

Protocol::~Protocol() = default;

void Protocol::bind(int connId, QThread*)
{
    connId_ = connId;
    emit bindStateChanged(true);
}

void Protocol::unbind()
{
    connId_ = -1;
    emit bindStateChanged(false);
}

bool Protocol::receiveData(QVariant&)
{
    return false;
}

bool Protocol::disconnectDevice()
{
    if (!isBound())
        return false;
    return ZXX_disconnect(connId_) == 0;
}

#include "platform/crypto/MessageApi.h"

namespace korvelin::platform {

void MessageClose::operator()(Message* message) const
{
    if (message != nullptr && api_ != nullptr)
        api_->closeMessage(message);
}

}  // namespace korvelin::platform

#include "platform/PlatformServices.h"

#include "platform/crypto/OpenSslProviderApi.h"

namespace korvelin::platform {

PlatformServices systemServices()
{
    static OpenSslProviderApi providers;
    return PlatformServices{&providers};
}

}  // namespace korvelin::platform

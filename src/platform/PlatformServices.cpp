#include "platform/PlatformServices.h"

#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/crypto/OpenSslStoreApi.h"

namespace korvelin::platform {

PlatformServices systemServices()
{
    static OpenSslProviderApi providers;
    static OpenSslStoreApi stores;
    return PlatformServices{&providers, &stores};
}

}  // namespace korvelin::platform

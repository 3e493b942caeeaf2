#include "platform/PlatformServices.h"

#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/fs/PosixFileSystem.h"

namespace korvelin::platform {

PlatformServices systemServices()
{
    static OpenSslProviderApi providers;
    static PosixFileSystem files;
    return PlatformServices{&providers, &files};
}

}  // namespace korvelin::platform

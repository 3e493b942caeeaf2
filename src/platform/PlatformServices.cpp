// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PlatformServices.h"

#include "platform/crypto/OpenSslMessageApi.h"
#include "platform/crypto/OpenSslProviderApi.h"
#include "platform/fs/PosixFileSystem.h"
#include "platform/stores/OpenSslStoreApi.h"

namespace korvelin::platform {

PlatformServices systemServices()
{
    static OpenSslProviderApi providers;
    static OpenSslStoreApi stores;
    static PosixFileSystem files;
    static OpenSslMessageApi messages(stores);
    return PlatformServices{&providers, &stores, &files, &messages};
}

}  // namespace korvelin::platform

#include "platform/gost/BlockKernels.h"

namespace korvelin::gost {

const BlockKernels* avx512Kernels()
{
    return nullptr;
}

}  // namespace korvelin::gost

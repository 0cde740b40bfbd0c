// libFuzzer target over data-definition loading of a real schema: byte 0
// picks a prototype (bit 0 clear) or a collection description (bit 0 set)
// and relative pointers (bit 1); the rest is the encoded message. A message
// that loads is saved again, and those bytes must load too.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include <tnsdk/tlib/array.h>
#include "gameobject/gameobject_desc_tdf.h"
#include "tdf/tdf.h"
#include "tlib/diag/log.h"

namespace
{
    void DropLine(void*, const char*)
    {
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tnLog::SetCallback(DropLine, 0);
    tnTDF::BuildDescriptorRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xfffffff)
        return 0;
    const tnTDF::MessageDesc* desc = (data[0] & 1) ? tnGameObjectTDF::CollectionDesc::m_TDFDescriptor
                                                   : tnGameObjectTDF::PrototypeDesc::m_TDFDescriptor;
    uint32_t options = (data[0] & 2) ? tnTDF::LOAD_OPTION_RELATIVE_POINTERS : 0;
    // A copy, so that reads past the input are caught; an empty message
    // still has a buffer.
    std::vector<uint8_t> bytes(data + 1, data + size);
    bytes.reserve(1);
    void* message = 0;
    uint32_t message_size = 0;
    tnTDF::Result r = tnTDF::LoadMessage(bytes.data(), (uint32_t)bytes.size(), desc, &message, options, &message_size);
    if (r != tnTDF::RESULT_OK)
    {
        // A final pass that fails still hands over its block.
        if (message)
            tnTDF::FreeLoadedMessage(message);
        return 0;
    }
    if (options && tnTDF::RebasePointers(desc, message) != tnTDF::RESULT_OK)
        __builtin_trap();

    tnArray<uint8_t> saved;
    if (tnTDF::SaveMessageToArray(message, desc, saved) != tnTDF::RESULT_OK)
        __builtin_trap();
    // A message of defaults saves as no bytes.
    if (saved.Capacity() == 0)
        saved.SetCapacity(1);
    void* again = 0;
    if (tnTDF::LoadMessage(saved.Begin(), saved.Size(), desc, &again) != tnTDF::RESULT_OK)
        __builtin_trap();
    tnTDF::FreeLoadedMessage(again);
    tnTDF::FreeLoadedMessage(message);
    return 0;
}

// The 3D context before its back end: the parameters it was made with.
#include "physics/physics.h"

namespace tnPhysics
{
    struct Context3D
    {
        NewContextParams m_Params;
    };

    Context3D* NewContext3D(const NewContextParams& params)
    {
        Context3D* context = new Context3D;
        context->m_Params = params;
        return context;
    }

    void DeleteContext3D(Context3D* context)
    {
        delete context;
    }

    const NewContextParams& GetContextParams3D(Context3D* context)
    {
        return context->m_Params;
    }
}

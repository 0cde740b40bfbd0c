// The `label` Lua module: the text change posted to a label, its text and
// text metrics read from the component.
#ifndef TN_GAMESYS_SCRIPTS_SCRIPT_LABEL_H
#define TN_GAMESYS_SCRIPTS_SCRIPT_LABEL_H

namespace tnGameSystem
{
    struct ScriptLibContext;

    void ScriptLabelRegister(const ScriptLibContext& context);
    // Nothing to release.
    void ScriptLabelFinalize(const ScriptLibContext& context);
}

#endif

/*
 * Forwards texture loading to the editor's texture table, so callers of the renderer interface
 * need not include it.
 */
#include "LoudnessFrameRenderer/LoudnessFrameRenderer.h"

#include "LoudnessEditorTextures/LoudnessEditorTextures.h"

bool LoudnessFrameRenderer::loadTextures (PluginLookAndFeelManager& lookAndFeelManager,
                                          const PluginViewSettings::Values& viewSettings)
{
    return LoudnessEditorTextures::loadTextures (lookAndFeelManager, viewSettings);
}

// The fuzz targets build the processor without its window (no web view in this tree): the
// restore and parse paths they drive never open an editor.
#include "TessaryProcessor.h"

juce::AudioProcessorEditor* TessaryProcessor::createEditor() { return nullptr; }

#!/usr/bin/env bash
# Prints the machine-wide folder that holds JUCE's build and its sources, shared by every
# clone on this machine. TESSARY_CACHE overrides the parent folder.
echo "${TESSARY_CACHE:-/var/cache/velmora-tessary}/juce-8.0.6"

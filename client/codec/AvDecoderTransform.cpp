#include "codec/AvTransforms.h"

MediaResult CreateAvDecoderTransform(MediaTransformPtr& transform) {
    transform = nullptr;
    return kMediaNotImplemented;
}

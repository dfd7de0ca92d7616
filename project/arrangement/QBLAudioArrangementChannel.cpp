#include "project/arrangement/QBLAudioArrangementChannel.h"

QBL_REGISTER_CLASS(QBLAudioArrangementChannel, ScriptableObject);

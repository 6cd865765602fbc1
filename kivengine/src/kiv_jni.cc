// JNI binding of the key and cipher engine (natives are added by the engine).

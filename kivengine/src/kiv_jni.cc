// JNI binding of the key and cipher engine (natives follow with the binding).

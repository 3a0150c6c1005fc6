/* Nothing here: the C start-up code calls main, which libcgihost.so exports. */

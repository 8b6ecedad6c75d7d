10 cls
20 print "hello from tapebasic!"
30 if inkey$="" then 30 else 20

\u0061bc $x _y a1 $ \u0041\u0042 x\u0031 abcdefghijklmnopqrstuvwxyzABCDEFGHIJ1234567890$_ a\u0062cdefghijklmnopqrstuvwxyzABCDEFGHIJ1234567890 caf\u00e9

* hello.asm - clears the text screen, prints a greeting and returns to BASIC.
* Assembled by hand for the 6809; the bytes of each line stand beside it.
* Load with CLOADM, run with EXEC.

SCREEN  EQU  $0400           start of the 32 x 16 text screen
SCREND  EQU  $0600           one past its end
CURPOS  EQU  $0088           BASIC's cursor position
CHROUT  EQU  $A002           ROM vector: print the character in A
GREEN   EQU  $60             a space on the green screen

        ORG  $0E00
                                        * addr  bytes
START   LDX  #SCREEN                    * 0E00  8E 04 00
        LDA  #GREEN                     * 0E03  86 60
CLEAR   STA  ,X+                        * 0E05  A7 80
        CMPX #SCREND                    * 0E07  8C 06 00
        BNE  CLEAR                      * 0E0A  26 F9
        LDX  #SCREEN                    * 0E0C  8E 04 00
        STX  <CURPOS                    * 0E0F  9F 88      cursor to the top left
        LDX  #MSG                       * 0E11  8E 0E 1F
PRINT   LDA  ,X+                        * 0E14  A6 80
        BEQ  DONE                       * 0E16  27 06
        JSR  [CHROUT]                   * 0E18  AD 9F A0 02
        BRA  PRINT                      * 0E1C  20 F6
DONE    RTS                             * 0E1E  39         back to BASIC
MSG     FCC  "HELLO FROM TAPEJOIN!"     * 0E1F  48 45 4C 4C 4F 20 46 52 4F 4D
*                                       * 0E29  20 54 41 50 45 4A 4F 49 4E 21
        FCB  $0D,$00                    * 0E33  0D 00      new line, end of text

        END  START

* hello.bin in the Disk Extended Color BASIC layout:
*   00 0035 0E00   preamble: one segment of 53 bytes, loaded at $0E00
*   (the 53 bytes above)
*   FF 0000 0E00   postamble: execution starts at $0E00

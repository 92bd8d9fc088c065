#asm
 
#endasm

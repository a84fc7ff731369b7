/*
 * DSDT of the simulated board as a hardware-reduced platform: no fixed hardware (no
 * SCI, no PM1 or GPE blocks, no global lock); events arrive through the Generic Event
 * Device and the power button is a control-method device. The FADT reaches this table
 * through X_DSDT only. The firmware still announces its mailbox (RAMB), but a lookup
 * that follows the 32-bit DSDT pointer does not find this table.
 * Keep the values in step with sim/firmware/acpi_tables.h.
 */
DefinitionBlock ("", "DSDT", 2, "VEXA  ", "KESTRA  ", 0x00000807)
{
    Scope (\_SB)
    {
        Device (PCI0)
        {
            Name (_HID, EisaId ("PNP0A08"))
            Name (_CID, EisaId ("PNP0A03"))
            Name (_UID, Zero)
            Name (_BBN, Zero)
        }

        Device (GED0)
        {
            Name (_HID, "ACPI0013")
            Name (_UID, Zero)
            Name (_CRS, ResourceTemplate ()
            {
                Interrupt (ResourceConsumer, Edge, ActiveHigh, Exclusive, ,, ) { 41 }
            })
            Method (_EVT, 1, Serialized)
            {
                If (LEqual (Arg0, 41))
                {
                    Notify (\_SB.PWRB, 0x80)
                }
            }
        }

        Device (PWRB)
        {
            Name (_HID, EisaId ("PNP0C0C"))
            Name (_UID, Zero)
        }
    }

    Scope (\)
    {
        Name (RAMB, 0x7FFF0000)
        Name (QFLB, 0x7FFE0000)
        Name (QVAR, 0x7FFE0100)
    }
}

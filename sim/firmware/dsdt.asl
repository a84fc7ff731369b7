/*
 * DSDT of the simulated board. Compiled by iasl at build time; the ACPI table model
 * places the AML in simulated memory so that the discovery code parses what a real
 * ACPI compiler produced.
 *
 * The firmware announces its own buffers as named 32-bit integers:
 *   RAMB  the 64 KiB variable mailbox served in the software SMI 0x90
 *   QFLB  the flash buffer record of the update library's flash channel
 *   QVAR  the variable buffer record of the update library's variable channel
 * Keep these values in step with sim/firmware/acpi_tables.h.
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
    }

    Scope (\)
    {
        Name (RAMB, 0x7FFF0000)
        Name (QFLB, 0x7FFE0000)
        Name (QVAR, 0x7FFE0100)
        Name (PMBS, 0x1800)
        Name (PICM, Zero)
    }

    Method (_PIC, 1, NotSerialized)
    {
        Store (Arg0, PICM)
    }
}
